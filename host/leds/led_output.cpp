/*
 * Drives one LED device from a worker step that says itself when it wants to run next. Each step
 * takes in new codes, compares the controls with those last used, asks the pacer whether a frame
 * is due, and sends if so. Codes are kept as state and turned into pixels only at a send, so
 * several changes between two turns cost one frame. At the run's end the same path sends the last
 * state, followed by an all-dark frame and the end of the stream.
 */
#include "host/leds/led_output.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

namespace kg_leds {
namespace {

using namespace std::chrono_literals;

// How often an output looks for a change of the controls while nothing else happens.
constexpr auto controls_look = 100ms;
// How often a device that forgets is sent the current state while nothing changes.
constexpr auto refresh_period = 1s;

} // namespace

kg_colour::rgb_t scaled(kg_colour::rgb_t colour, unsigned percent) noexcept
{
    // Adding 50 before the division rounds to nearest: 255 at 50 percent is 12800 / 100 = 128.
    auto channel = [percent](uint8_t c) { return uint8_t((c * percent + 50) / 100); };
    return {channel(colour.r), channel(colour.g), channel(colour.b)};
}

kg_colour::rgb_t faded(kg_colour::rgb_t colour, std::chrono::nanoseconds elapsed, unsigned fade_ms) noexcept
{
    const double total = double(fade_ms) * 1e6;
    // A fade of 0 is handled first, which avoids dividing by zero. The clamp keeps the factor from
    // 0 to 1: 250 ms into 1000 ms leaves 0.75, so a channel of 200 becomes 150.
    const double left = fade_ms == 0 ? 0 : std::clamp(1 - double(elapsed.count()) / total, 0.0, 1.0);
    auto channel = [left](uint8_t c) { return uint8_t(std::lround(c * left)); };
    return {channel(colour.r), channel(colour.g), channel(colour.b)};
}

// fps must not be 0. The interval is cut to whole nanoseconds, 16666666 at 60 frames a second.
send_pacer_t::send_pacer_t(unsigned fps, bool refresh) noexcept
    : interval_(std::chrono::duration_cast<clock_t::duration>(std::chrono::nanoseconds(1'000'000'000 / fps))),
      refresh_(refresh)
{
}

bool send_pacer_t::due(clock_t::time_point now, bool changed) const noexcept
{
    if (changed)
        return now >= turn();
    // Nothing is refreshed until a first frame has gone out.
    return refresh_ && last_ && now >= *last_ + refresh_period;
}

send_pacer_t::clock_t::time_point send_pacer_t::next(bool changed) const noexcept
{
    if (changed)
        return turn();
    // The far-future value means that no send is wanted; work still wakes earlier to look at the
    // controls.
    return refresh_ && last_ ? *last_ + refresh_period : clock_t::time_point::max();
}

// With a 10 ms interval and the last frame at 100, one sent at 112 is booked at 110, so the next
// turn is 120; one sent at 125 is booked at 125.
void send_pacer_t::sent(clock_t::time_point now) noexcept
{
    // A frame that goes within an interval of its turn went for that turn (the thread woke a
    // little late): the next turn follows the turn, not the wake, so a steady stream gets fps
    // frames a second. Later than that the output was idle, and the turns start again now.
    last_ = last_ && now < turn() + interval_ ? turn() : now;
}

// Before the first frame the turn lies in the distant past, so that frame never waits.
send_pacer_t::clock_t::time_point send_pacer_t::turn() const noexcept
{
    return last_ ? *last_ + interval_ : clock_t::time_point::min();
}

// The initialisers rely on the members' order: map_ asks device_, and pixels_ takes its size from
// map_, staying empty for a device that takes codes. changed_ starts true so that the initial
// state is sent without waiting for a key.
led_output_t::led_output_t(std::string name, std::unique_ptr<led_device_t> device, std::size_t keys,
                           const led_layout_t& layout, const kg_colour::palette_t& palette, unsigned fps,
                           double gamma, const led_controls_t& controls)
    : name_(std::move(name)), device_(std::move(device)),
      map_(device_->takes_pixels() ? std::optional<led_map_t>(std::in_place, layout, keys) : std::nullopt),
      palette_(palette), gamma_(make_gamma_table(gamma)), controls_(controls), pacer_(fps, device_->needs_refresh()), codes_(keys, 0),
      fade_from_(keys), fade_start_(keys), fade_on_(keys, false), changed_(true), key_colours_(keys),
      pixels_(map_ ? map_->leds() : 0)
{
}

// The thread uses this class's overrides and members, so it has to stop before they are destroyed;
// the base class's destructor would be too late.
led_output_t::~led_output_t() { stop_thread(); }

void led_output_t::take(const kg_frames::led_frame_t& frame, clock_t::time_point now)
{
    // A shorter frame leaves the remaining keys as they were, and extra entries in a longer one
    // are ignored.
    const std::size_t keys = std::min(frame.matrix.size(), codes_.size());
    for (std::size_t k = 0; k < keys; ++k) {
        const std::uint8_t code = frame.matrix[k];
        if (code == codes_[k])
            continue;
        if (code == 0 && !fade_on_[k]) {
            // Reads the old code for the colour to fade from, so it must come before codes_ is
            // overwritten below.
            fade_from_[k] = palette_.colour[codes_[k]];
            fade_start_[k] = now;
            fade_on_[k] = true;
        } else if (code != 0) {
            fade_on_[k] = false;
        }
        codes_[k] = code;
        changed_ = true;
    }
}

bool led_output_t::fading(clock_t::time_point now) const
{
    // Read afresh each time, so a new fade length also applies to fades already running.
    const auto fade = std::chrono::milliseconds(controls_.fade_ms.load(std::memory_order_relaxed));
    for (std::size_t k = 0; k < fade_on_.size(); ++k)
        if (fade_on_[k] && now - fade_start_[k] < fade)
            return true;
    return false;
}

led_output_t::clock_t::time_point led_output_t::work(const update_t& update, clock_t::time_point now)
{
    if (update.frame)
        take(*update.frame, now);
    const unsigned brightness = controls_.brightness.load(std::memory_order_relaxed);
    const unsigned fade = controls_.fade_ms.load(std::memory_order_relaxed);
    if (brightness != brightness_sent_ || fade != fade_sent_)
        changed_ = true;
    const bool changed = changed_ || fading(now);
    if (pacer_.due(now, changed))
        send_state(now, false);
    // Worked out again because a send clears changed_.
    const bool still = changed_ || fading(now);
    // The cap makes a change of the controls noticed within about 100 ms even when no frame
    // arrives.
    return std::min(pacer_.next(still), now + controls_look);
}

void led_output_t::end_work(const update_t& update, const kg_frames::run_end_t& end)
{
    if (update.frame)
        take(*update.frame, clock_t::now());
    // Both waits are skipped in a fast run. Otherwise the second one, after the final state, keeps
    // that state showing for an interval before the strip goes dark.
    if (!end.fast)
        sleep_until_turn();
    send_state(clock_t::now(), true);
    if (!end.fast)
        sleep_until_turn();
    send_off();
    device_->end_stream();
}

led_output_t::clock_t::time_point led_output_t::ends_by(clock_t::time_point deadline) const noexcept
{
    // A device that needs 2 more seconds moves the deadline by 2 seconds; a ready time already
    // past leaves it alone.
    const clock_t::time_point ready = device_->ready_by(), now = clock_t::now();
    return ready > now ? deadline + (ready - now) : deadline;
}

void led_output_t::sleep_until_turn()
{
    // Given up at the run's end, it waits no more.
    const clock_t::time_point turn = pacer_.turn();
    if (turn > clock_t::now())
        sleep_until(turn);
}

void led_output_t::send_state(clock_t::time_point now, bool final)
{
    const unsigned brightness = controls_.brightness.load(std::memory_order_relaxed);
    const unsigned fade = controls_.fade_ms.load(std::memory_order_relaxed);
    // The recorded values are the very ones this frame is drawn with, so a control stored
    // meanwhile still differs at the next step and causes another frame.
    brightness_sent_ = brightness;
    fade_sent_ = fade;
    changed_ = false;
    if (map_) {
        for (std::size_t k = 0; k < codes_.size(); ++k) {
            kg_colour::rgb_t colour = palette_.colour[codes_[k]];
            if (codes_[k] == 0 && fade_on_[k]) {
                // The final frame drops fades under way, so those keys take the palette's colour
                // for code 0.
                if (final || now - fade_start_[k] >= std::chrono::milliseconds(fade))
                    fade_on_[k] = false;
                else
                    colour = faded(fade_from_[k], now - fade_start_[k], fade);
            }
            key_colours_[k] = scaled(colour, brightness);
        }
        render_strip(*map_, key_colours_, pixels_);
        for (kg_colour::rgb_t& pixel : pixels_)
            pixel = corrected(gamma_, pixel);
    }
    // Pixels and codes are both handed over, and the device uses the one it takes.
    send(codes_);
    // Booked even when the send failed, so failures keep to the frame rate as well.
    pacer_.sent(now);
}

void led_output_t::send_off()
{
    std::fill(codes_.begin(), codes_.end(), 0);
    std::fill(fade_on_.begin(), fade_on_.end(), false);
    // Pixels are blanked directly, not through the palette, so the strip goes black whatever
    // colour code 0 has.
    std::fill(pixels_.begin(), pixels_.end(), kg_colour::rgb_t{});
    send(codes_);
    pacer_.sent(clock_t::now());
}

void led_output_t::send(std::span<const std::uint8_t> codes)
{
    std::string error = device_->send(pixels_, codes);
    if (error.empty()) {
        ++sent_;
        return;
    }
    // Only the first failure finds the count at 0, so later reasons do not replace the one kept.
    if (failed_++ == 0)
        first_error_ = std::move(error);
}

kg_frames::sink_outcome_t led_output_t::outcome() const
{
    kg_frames::sink_outcome_t outcome;
    outcome.summary = name_ + ": " + std::to_string(sent_) + " frames sent";
    if (failed_ != 0) {
        // The total is sent plus failed: 3 sent and 1 failed reads "1 of 4".
        outcome.failure = name_ + ": " + std::to_string(failed_) + " of " + std::to_string(sent_ + failed_) +
                          " frames could not be sent (the first: " + first_error_ + ")";
        outcome.status = 1;
    }
    return outcome;
}

} // namespace kg_leds
