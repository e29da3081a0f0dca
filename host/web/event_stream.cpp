/*
 * Writes an event's text and hands out counted places, each held by a shared pointer whose last
 * copy gives the place back.
 */
#include "host/web/event_stream.h"

#include "host/web/web_responses.h"

namespace kg_web {

void append_event(std::string& out, const char* name, const std::string& data)
{
    out += "event: ";
    out += name;
    out += "\ndata: ";
    out += data;
    out += "\n\n";
}

std::shared_ptr<const void> event_places_t::take(http_response_t& refusal)
{
    // A failed exchange reloads n, so the limit is checked again before each new try.
    std::size_t n = taken_.load();
    do {
        if (n >= max_) {
            refusal = json_error(503, "at most " + std::to_string(max_) +
                                          " pages can follow the lights at once; close one and reload");
            return nullptr;
        }
    } while (!taken_.compare_exchange_weak(n, n + 1));

    struct place_t {
        explicit place_t(std::atomic<std::size_t>& counted) : taken(counted) {}
        ~place_t() { taken.fetch_sub(1); }
        std::atomic<std::size_t>& taken;
    };
    try {
        return std::make_shared<const place_t>(taken_);
    } catch (...) {
        // With no place_t built, no destructor will lower the count.
        taken_.fetch_sub(1);
        throw;
    }
}

} // namespace kg_web
