// LED outputs: the frame sinks that light real LEDs.
//
// kg_leds::led_output_t is a kg_frames::threaded_sink_t (its device can block) that turns the newest
// LED frame into light on one led_device_t: an LED strip controller over the network (DDP,
// E1.31), a serial strip (Adalight), a strip on SPI or a keyboard with lights in its keys
// (MIDI). On its own thread it maps colour codes to colours through the palette, fades keys
// that go dark, scales by the brightness, lays the keys out on the strip (led_layout.h),
// corrects the strip's pixels for gamma (gamma_table.h) and sends:
//  - at most fps frames a second, always the newest state, with no fixed grid: a change goes
//    out at once when the previous frame is 1/fps old or older, otherwise at the end of that
//    1/fps (its turn), and a fade sends a frame at every turn until it is over; a frame sent a
//    little after its turn (the thread's wake-up) does not put the next turn off, so a steady
//    stream of changes gets fps frames a second;
//  - the current state again once a second while nothing changes, to a device that needs it
//    (network controllers fall back to their own effects after a few seconds of silence);
//  - at the run's end (Ctrl-C included): the final state, then all off, each at its turn,
//    within the bound the run gives all its sinks alike: an output still at work then waits no
//    more (neither for its turn nor for its device: what the device takes at once goes out, a
//    stalled device's sends fail at once, and the outcome counts them); a run played as fast
//    as possible (run_end_t::fast) sends both at once; then the device ends its
//    stream (led_device_t::end_stream).
// A send that fails is counted, its first reason kept, and the run goes on; the outcome tells
// them once.
//
// kg_leds::led_controls_t holds what may change while a run plays, from any thread (a page
// that edits settings while playing): the brightness and the fade; the outputs read them at
// every send and look for a change ten times a second.
#pragma once

#include "host/leds/gamma_table.h"
#include "host/leds/led_layout.h"
#include "host/colour/palette.h"
#include "host/frames/threaded_sink.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kg_leds {

// Contract: the values may be stored from any thread at any time; the outputs load them.
// Thread: [any thread]; lock-free.
struct led_controls_t {
    std::atomic<unsigned> brightness{100}; // percent, 0 to 100, of the strip outputs
    std::atomic<unsigned> fade_ms{0};      // how long a key that goes dark takes to fade out
    static_assert(std::atomic<unsigned>::is_always_lock_free);
};

// An LED output that cannot be set up. what() is ready to show; status is the exit status it
// calls for (2; 1 for a missing MIDI system).
class output_setup_error : public std::runtime_error {
public:
    explicit output_setup_error(const std::string& what, int status = 2) : std::runtime_error(what), status_(status)
    {
    }
    int status() const noexcept { return status_; }

private:
    int status_;
};

// A device that an LED output sends to. Contract: constructed ready to send (set-up errors
// are thrown by its maker, before anything plays); destroyed after the [sink thread] ended.
// Thread: send runs on [sink thread], the rest is constant.
class led_device_t {
public:
    virtual ~led_device_t() = default;

    // Returns: true when the device takes the strip's pixels, false when it takes the keys'
    // colour codes (key lights over MIDI).
    virtual bool takes_pixels() const noexcept = 0;

    // Returns: whether the device forgets a state that is not sent again (a network
    // controller), so the output resends the current state once a second.
    virtual bool needs_refresh() const noexcept = 0;

    // Effects: sends one frame: pixels (one an LED, faded and scaled) when takes_pixels,
    // otherwise codes (one a key). Returns: empty when it went out, otherwise why not. May
    // block, for a bounded time.
    virtual std::string send(std::span<const kg_colour::rgb_t> pixels, std::span<const std::uint8_t> codes) = 0;

    // Effects: makes a send in progress, and every later one, wait for the device no more: what
    // the device takes at once goes out, otherwise the send fails at once. The run's end gives
    // the output up so. By default nothing (a device whose sends do not wait long). [consumer
    // thread], while the [sink thread] sends.
    virtual void cancel() noexcept {}

    // Returns: until when the device may take no frame without being stalled (a board that
    // restarts when its port opens, and greets when it is ready); the run's end waits for it
    // that much longer. Constant. [any thread]
    virtual std::chrono::steady_clock::time_point ready_by() const noexcept { return {}; }

    // Effects: ends the stream, once, after the last frame (all off) was sent: a device whose
    // protocol has a way to say that no more frames come tells its receiver; by default,
    // nothing. What goes wrong is not told: a receiver that misses it lets go at its timeout.
    virtual void end_stream() {}
};

// Returns: colour scaled by percent (0 to 100), each channel rounded. [any thread]
kg_colour::rgb_t scaled(kg_colour::rgb_t colour, unsigned percent) noexcept;

// Returns: colour faded linearly in each channel, elapsed of fade_ms into its fade (off once
// elapsed reaches fade_ms). [any thread]
kg_colour::rgb_t faded(kg_colour::rgb_t colour, std::chrono::nanoseconds elapsed, unsigned fade_ms) noexcept;

// When an output sends, by its rules (see the file's comment), as a pure function of time.
// Thread: one at a time.
class send_pacer_t {
public:
    using clock_t = std::chrono::steady_clock;

    send_pacer_t(unsigned fps, bool refresh) noexcept;

    // Returns: whether to send at now: something changed (or is fading) and its turn has come,
    // or the state is a second old and the device needs it again.
    bool due(clock_t::time_point now, bool changed) const noexcept;
    // Returns: when due may next say yes without a new change.
    clock_t::time_point next(bool changed) const noexcept;
    // Effects: a frame was sent at now: the next turn is 1/fps after this one's turn when now
    // is within 1/fps of it, otherwise 1/fps after now.
    void sent(clock_t::time_point now) noexcept;
    // Returns: the earliest time the next frame may go.
    clock_t::time_point turn() const noexcept;

private:
    clock_t::duration interval_;
    bool refresh_;
    std::optional<clock_t::time_point> last_;
};

// Contract: see the file's comment. Thread: as kg_frames::threaded_sink_t; the device and the state
// below are the [sink thread]'s.
class led_output_t final : public kg_frames::threaded_sink_t {
public:
    // Effects: an output named name (its --out text) to device, of keys keys laid out by
    // layout (for a device that takes pixels), coloured by palette, sending at most fps frames
    // a second, its pixels corrected for gamma (gamma_table.h) after the brightness, reading
    // controls (which must outlive the output). Throws std::invalid_argument for a layout that
    // does not fit (led_map_t).
    led_output_t(std::string name, std::unique_ptr<led_device_t> device, std::size_t keys, const led_layout_t& layout,
                 const kg_colour::palette_t& palette, unsigned fps, double gamma, const led_controls_t& controls);
    ~led_output_t() override;

    kg_frames::sink_outcome_t outcome() const override;

private:
    clock_t::time_point work(const update_t& update, clock_t::time_point now) override;
    void end_work(const update_t& update, const kg_frames::run_end_t& end) override;
    void cancel_work() noexcept override { device_->cancel(); }
    // Returns: deadline, later by what the device still needs to be ready (ready_by).
    clock_t::time_point ends_by(clock_t::time_point deadline) const noexcept override;

    // Effects: takes the codes of frame: keys that went dark start fading, keys lit stop.
    void take(const kg_frames::led_frame_t& frame, clock_t::time_point now);
    // Returns: whether some key is still fading at now.
    bool fading(clock_t::time_point now) const;
    // Effects: sends the current state as of now (fades at now; without fades when final).
    void send_state(clock_t::time_point now, bool final);
    // Effects: sends everything off.
    void send_off();
    void send(std::span<const std::uint8_t> codes);
    void sleep_until_turn();

    const std::string name_;
    const std::unique_ptr<led_device_t> device_;
    const std::optional<led_map_t> map_; // for a device that takes pixels
    const kg_colour::palette_t palette_;
    const gamma_table_t gamma_;
    const led_controls_t& controls_;
    send_pacer_t pacer_;

    std::vector<std::uint8_t> codes_;               // the newest frame's
    std::vector<kg_colour::rgb_t> fade_from_;       // by key: the colour it fades from
    std::vector<clock_t::time_point> fade_start_;   // by key, while fading
    std::vector<bool> fade_on_;                     // by key: fading now
    bool changed_ = false;                          // since the last send
    unsigned brightness_sent_ = 100, fade_sent_ = 0;
    std::vector<kg_colour::rgb_t> key_colours_;
    std::vector<kg_colour::rgb_t> pixels_;

    // Written on the [sink thread], read by outcome after finish.
    std::uint64_t sent_ = 0;
    std::uint64_t failed_ = 0;
    std::string first_error_;
};

} // namespace kg_leds
