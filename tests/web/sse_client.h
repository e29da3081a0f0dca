// An event-stream client for the web server's tests: reads /events on a thread of its own, as
// a page would, and keeps the events it got for the test to wait for.
// Thread: constructed and read on the test's thread; the stream is read on its own.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kg_web_test {

using namespace std::chrono_literals;
using json = nlohmann::json;

// One event of a stream.
struct sse_event_t {
    std::string name;
    json data;
};

// An event-stream client on a thread of its own, keeping the events it got.
class sse_client_t {
public:
    sse_client_t(unsigned port, httplib::Headers headers = {}) : client_("127.0.0.1", int(port))
    {
        client_.set_read_timeout(10, 0);
        thread_ = std::thread([this, headers] {
            auto res = client_.Get("/events", headers, [this](const char* data, std::size_t size) {
                take(std::string_view(data, size));
                return !closing_.load();
            });
            const std::lock_guard lock(mutex_);
            status_ = res ? res->status : -1;
            done_ = true;
        });
    }
    ~sse_client_t() { close(); }

    // Effects: ends the stream (at the next data it gets) and joins the thread.
    void close()
    {
        closing_ = true;
        client_.stop();
        if (thread_.joinable())
            thread_.join();
    }

    std::vector<sse_event_t> events()
    {
        const std::lock_guard lock(mutex_);
        return events_;
    }

    // Returns: whether within timeout an event came for which pred holds.
    template <class P>
    bool wait_for(P pred, std::chrono::milliseconds timeout = 5s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            for (const sse_event_t& e : events())
                if (pred(e))
                    return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Returns: the stream's HTTP status once it ended, waiting at most timeout; 0 if it goes on.
    int ended_status(std::chrono::milliseconds timeout = 5s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            {
                const std::lock_guard lock(mutex_);
                if (done_)
                    return status_;
            }
            std::this_thread::sleep_for(5ms);
        }
        return 0;
    }

private:
    void take(std::string_view chunk)
    {
        const std::lock_guard lock(mutex_);
        pending_ += chunk;
        for (std::size_t end; (end = pending_.find("\n\n")) != std::string::npos; pending_.erase(0, end + 2)) {
            const std::string block = pending_.substr(0, end);
            sse_event_t event;
            std::string data;
            std::size_t pos = 0;
            while (pos < block.size()) {
                const std::size_t eol = std::min(block.find('\n', pos), block.size());
                const std::string line = block.substr(pos, eol - pos);
                if (line.starts_with("event: "))
                    event.name = line.substr(7);
                else if (line.starts_with("data: "))
                    data += line.substr(6);
                pos = eol + 1;
            }
            if (event.name.empty())
                continue; // a comment or the retry hint
            event.data = json::parse(data);
            events_.push_back(std::move(event));
        }
    }

    httplib::Client client_;
    std::thread thread_;
    std::atomic<bool> closing_{false};
    std::mutex mutex_;
    std::string pending_;
    std::vector<sse_event_t> events_;
    bool done_ = false;
    int status_ = 0;
};

} // namespace kg_web_test
