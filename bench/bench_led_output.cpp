// 9. An LED output: what one DDP output costs its own thread per frame, and what an LED output
//    adds to the consumer thread per frame.
//
// 9a. An 88-key strip at 2 LEDs a key (176 LEDs): each iteration turns a frame of colour codes
//     (two keys lit, moving along the keyboard) into key colours through the default palette,
//     lays them out on the strip, and has the DDP device encode its packet and send it over UDP
//     to a socket on 127.0.0.1 that nobody reads (the kernel drops what its buffer cannot take;
//     the send is the same). This is the work of the output's own thread for one frame; its
//     inverse is the frames a second one output can keep up with. Reported: frames/s.
// 9b. The consumer thread's call for one frame of 88 keys to an LED output whose thread runs
//     (the DDP device above, at the default 60 frames a second): the copy into the output's
//     latest-value slot and the wake-up of its thread. Reported: the time per frame.
#include "bench/bench_cases.h"
#include "bench/loopback_socket.h"
#include "host/leds/ddp_output.h"
#include "host/leds/led_layout.h"
#include "host/leds/led_output.h"
#include "host/colour/palette.h"

#include <string>
#include <vector>

namespace kgbench {
namespace {

constexpr unsigned keys = 88;

// The DDP device that sends to socket, made through the table of output kinds as a run makes it.
std::unique_ptr<kg_leds::led_device_t> ddp_device(const loopback_socket_t& socket)
{
    const kg_leds::output_target_t target = kg_leds::parse_output_target(socket.ddp_target(), "--out");
    return target.scheme->make(target, {});
}

} // namespace

void ddp_frame(benchmark::State& state)
{
    const loopback_socket_t socket; // that nobody reads
    const std::unique_ptr<kg_leds::led_device_t> device = ddp_device(socket);
    const kg_leds::led_map_t map({0, 2, 0, false}, keys);
    const kg_colour::palette_t& palette = kg_colour::default_palette();
    std::vector<std::uint8_t> codes(keys, 0);
    std::vector<kg_colour::rgb_t> key_colours(keys), pixels(map.leds());
    std::uint64_t failed = 0;
    unsigned frame = 0;
    for (auto _ : state) {
        std::fill(codes.begin(), codes.end(), 0);
        codes[frame % keys] = 1;
        codes[(frame + 40) % keys] = 2;
        ++frame;
        for (unsigned k = 0; k < keys; ++k)
            key_colours[k] = kg_leds::scaled(palette.colour[codes[k]], 100);
        kg_leds::render_strip(map, key_colours, pixels);
        if (!device->send(pixels, codes).empty())
            ++failed;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["leds"] = double(map.leds());
    state.counters["failed_sends"] = double(failed);
}

void consumer_frame(benchmark::State& state)
{
    const loopback_socket_t socket; // that nobody reads
    kg_leds::led_controls_t controls;
    kg_leds::led_output_t output("bench", ddp_device(socket), keys, {0, 2, 0, false},
                                   kg_colour::default_palette(), 60, 1, controls);
    output.start();
    kg_frames::led_frame_t frame{0, std::vector<std::uint8_t>(keys, 0)};
    for (auto _ : state) {
        frame.matrix[frame.time_us % keys] ^= 1;
        ++frame.time_us;
        output.frame(frame);
    }
    output.finish({});
    output.wait_finished(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    state.SetItemsProcessed(state.iterations());
}

} // namespace kgbench
