// keyglow-host's LED outputs end to end, through the program itself. A MIDI file that the test
// writes plays with --out to UDP receivers on 127.0.0.1 (DDP and E1.31) or to a
// pseudo-terminal (Adalight, whose board greets or not), and --frames records the run's own
// frames. The test decodes what arrives from the protocols' layouts (tests/support/
// led_packets.h) and checks every header, that the packets of a frame tile the strip (offsets,
// universes) with the push on the last and their sequence numbers in order, that every complete
// frame is one of the run's frames mapped through the layout and the palette as worked out
// here, that the final state comes last but for the all-off that ends the run (E1.31 then ends
// its stream); and that every output that cannot be set up stops the run before it plays, with
// its exit status.
#include "host/midi/midi_writer.h"
#include "tests/support/frames_csv.h"
#include "tests/support/led_packets.h"
#include "tests/support/program_test.h"
#include "tests/support/test_files.h"
#include "tests/support/udp_receiver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kg_midi::track_event_t;
using kg_test::lines_of;
using kg_test::read_file;
using kg_test::run_result_t;

class led_outputs_test : public kg_test::program_test_t {
protected:
    led_outputs_test() : program_test_t(KEYGLOW_HOST, "kg_led_outputs") {}
};

track_event_t on(uint32_t tick, uint8_t channel, uint8_t note) { return {tick, {uint8_t(0x90 | channel), note, 100}}; }
track_event_t off(uint32_t tick, uint8_t channel, uint8_t note) { return {tick, {uint8_t(0x80 | channel), note, 0}}; }

// Notes on the agent's channels 1 to 3 (colours 1 to 3), three of them sounding at the end,
// where the player releases them. The runs light a scale as well (scale_option), which stays
// lit to the end, so that the final state is not all off.
void write_piece(const fs::path& path)
{
    kg_midi::write_midi_file(path, {{{on(0, 0, 60), on(120, 1, 64), off(240, 0, 60), on(360, 2, 67), on(480, 0, 72)},
                                     720}});
}

// C3 in colour 4 and C6 in colour 3, as direct notes: keys 28 and 64 of 88.
const std::string scale_option = " --scale 48,84=3";

using pixels_t = std::vector<std::array<std::uint8_t, 3>>;

// The colours of the codes the runs use, in the default palette: red, green, blue, yellow.
std::map<unsigned, std::array<std::uint8_t, 3>> default_colours()
{
    return {{1, {255, 0, 0}}, {2, {0, 255, 0}}, {3, {0, 0, 255}}, {4, {255, 255, 0}}};
}

struct layout_t {
    double per_key = 1;
    unsigned offset = 0;
    bool reverse = false;
    unsigned leds = 0; // 0: up to the last key's
};

// The strip of a frame of codes: LED i shows key floor((j - offset) / per_key) + 1, j = i (or
// counted from the other end when reversed); the rest stay off.
pixels_t strip_of(const std::vector<unsigned>& codes, const layout_t& layout,
                  const std::map<unsigned, std::array<std::uint8_t, 3>>& colours)
{
    const std::size_t leds = layout.leds != 0 ? layout.leds
                                              : layout.offset + std::size_t(std::ceil(codes.size() * layout.per_key));
    pixels_t pixels(leds, {0, 0, 0});
    for (std::size_t i = 0; i < leds; ++i) {
        const std::size_t j = layout.reverse ? leds - 1 - i : i;
        if (j < layout.offset)
            continue;
        const std::size_t key = std::size_t(std::floor(double(j - layout.offset) / layout.per_key));
        if (key < codes.size() && codes[key] != 0)
            pixels[i] = colours.at(codes[key]);
    }
    return pixels;
}

pixels_t pixels_of(const std::vector<std::uint8_t>& bytes)
{
    pixels_t pixels(bytes.size() / 3);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = {bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]};
    return pixels;
}

// The bytes of every datagram a receiver took, once the sender is done.
std::vector<std::vector<std::uint8_t>> received_bytes(const kg_test::udp_receiver_t& receiver)
{
    std::vector<std::vector<std::uint8_t>> bytes;
    for (kg_test::datagram_t& datagram : receiver.quiet_datagrams())
        bytes.push_back(std::move(datagram.bytes));
    return bytes;
}

// The complete frames of a DDP stream, checking that each frame's packets tile it from offset 0
// in order up to the push, and that sequence numbers go 1 to 15 and round, packet by packet.
std::vector<pixels_t> ddp_frames(const std::vector<std::vector<std::uint8_t>>& datagrams)
{
    std::vector<pixels_t> frames;
    std::vector<std::uint8_t> frame;
    unsigned last_sequence = 0;
    for (const std::vector<std::uint8_t>& datagram : datagrams) {
        const kg_test::ddp_packet_t packet = kg_test::decode_ddp(datagram);
        if (last_sequence != 0) {
            EXPECT_EQ(packet.sequence, last_sequence % 15 + 1);
        }
        last_sequence = packet.sequence;
        EXPECT_EQ(packet.offset, frame.size()) << "the packets of a frame tile it in order";
        EXPECT_TRUE(packet.push || packet.data.size() == 1440) << "only a frame's last packet is short";
        frame.insert(frame.end(), packet.data.begin(), packet.data.end());
        if (packet.push) {
            frames.push_back(pixels_of(frame));
            frame.clear();
        }
    }
    EXPECT_TRUE(frame.empty()) << "a frame without its push";
    return frames;
}

// An E1.31 stream: its frames, and after them those with Stream_Terminated that end it.
struct sacn_stream_t {
    std::vector<pixels_t> frames;
    std::vector<pixels_t> terminating;
};

// The complete frames of an E1.31 stream from first_universe on, checking that each frame is
// one packet a universe in order, the last one short or full, one CID, that each universe's
// sequence numbers go up by one, round at 256, and that once a packet has Stream_Terminated
// every later one has it too.
sacn_stream_t sacn_frames(const std::vector<std::vector<std::uint8_t>>& datagrams, unsigned first_universe)
{
    sacn_stream_t stream;
    std::vector<std::uint8_t> frame;
    bool terminated = false;
    auto frame_ends = [&] {
        (terminated ? stream.terminating : stream.frames).push_back(pixels_of(frame));
        frame.clear();
    };
    unsigned next_universe = first_universe;
    std::map<unsigned, unsigned> sequences;
    std::optional<std::array<std::uint8_t, 16>> cid;
    for (const std::vector<std::uint8_t>& datagram : datagrams) {
        const kg_test::sacn_packet_t packet = kg_test::decode_sacn(datagram);
        if (!cid)
            cid = packet.cid;
        EXPECT_EQ(packet.cid, *cid);
        if (sequences.contains(packet.universe)) {
            EXPECT_EQ(packet.sequence, (sequences[packet.universe] + 1) % 256) << "universe " << packet.universe;
        }
        sequences[packet.universe] = packet.sequence;
        if (packet.universe == first_universe && !frame.empty()) {
            frame_ends(); // the previous frame ended with a full universe
            next_universe = first_universe;
        }
        if (terminated) {
            EXPECT_TRUE(packet.terminated) << "a packet after the stream's end";
        } else if (packet.terminated) {
            EXPECT_EQ(packet.universe, first_universe) << "the stream ends with a whole frame";
            terminated = true;
        }
        EXPECT_EQ(packet.universe, next_universe) << "the universes of a frame in order";
        ++next_universe;
        frame.insert(frame.end(), packet.slots.begin(), packet.slots.end());
        if (packet.slots.size() < 510) {
            frame_ends();
            next_universe = first_universe;
        }
    }
    if (!frame.empty())
        frame_ends();
    return stream;
}

// Checks that frames, as received, are each a state of the run (one of its frames through the
// layout and colours, or all off), that at least the final state and the all-off came, and in
// that order, last.
void expect_states_of_the_run(const std::vector<pixels_t>& received, const std::vector<std::vector<unsigned>>& run,
                              const layout_t& layout, const std::map<unsigned, std::array<std::uint8_t, 3>>& colours)
{
    ASSERT_FALSE(run.empty());
    std::vector<pixels_t> states;
    for (const std::vector<unsigned>& codes : run)
        states.push_back(strip_of(codes, layout, colours));
    const pixels_t all_off(states.front().size(), {0, 0, 0});
    states.push_back(all_off);
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].size(), all_off.size()) << "frame " << i;
        EXPECT_NE(std::find(states.begin(), states.end(), received[i]), states.end()) << "frame " << i;
    }
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[received.size() - 2], strip_of(run.back(), layout, colours)) << "the final state";
    EXPECT_EQ(received.back(), all_off);
}

struct output_t {
    bool ddp;          // else E1.31
    unsigned universe; // E1.31: the first
};

struct network_case_t {
    const char* name;
    std::vector<output_t> outputs;
    std::string options;
    layout_t layout;
    std::map<unsigned, std::array<std::uint8_t, 3>> colours;

    friend void PrintTo(const network_case_t& c, std::ostream* os) { *os << c.name; }
};

const network_case_t network_cases[] = {
    {"ddp_as_fast_as_possible", {{true, 1}}, "--fast --leds-per-key 2", {2, 0, false, 0}, default_colours()},
    {"sacn_as_fast_as_possible_in_two_universes",
     {{false, 7}},
     "--fast --leds-per-key 2",
     {2, 0, false, 0},
     default_colours()},
    {"ddp_and_sacn_at_once", {{true, 1}, {false, 1}}, "--fast --leds-per-key 2", {2, 0, false, 0}, default_colours()},
    {"ddp_in_real_time_in_two_packets_a_frame_reversed_with_an_offset_and_a_colour_set",
     {{true, 1}},
     "--speed 2 --leds-per-key 6 --led-offset 3 --led-reverse --color 2=#102030",
     {6, 3, true, 0},
     {{1, {255, 0, 0}}, {2, {0x10, 0x20, 0x30}}, {3, {0, 0, 255}}, {4, {255, 255, 0}}}},
    {"sacn_in_real_time_in_five_universes", {{false, 1}}, "--speed 2 --leds-per-key 6 --leds 700",
     {6, 0, false, 700}, default_colours()},
    {"half_brightness", {{true, 1}}, "--fast --brightness 50", {1, 0, false, 0},
     {{1, {128, 0, 0}}, {2, {0, 128, 0}}, {3, {0, 0, 128}}, {4, {128, 128, 0}}}},
};

class network_outputs : public led_outputs_test, public ::testing::WithParamInterface<network_case_t> {};

TEST_P(network_outputs, deliver_the_states_of_the_run_and_end_all_off)
{
    const network_case_t& c = GetParam();
    write_piece(path("piece.mid"));
    std::vector<std::unique_ptr<kg_test::udp_receiver_t>> receivers;
    std::string outs;
    for (const output_t& out : c.outputs) {
        receivers.push_back(std::make_unique<kg_test::udp_receiver_t>());
        outs += out.ddp ? " --out ddp://127.0.0.1:" + std::to_string(receivers.back()->port())
                        : " --out sacn://127.0.0.1:" + std::to_string(receivers.back()->port()) + "/" +
                              std::to_string(out.universe);
    }
    const run_result_t r = run("play --quiet" + outs + " " + c.options + scale_option + " --frames " +
                               path("frames.csv").string() + " " + path("piece.mid").string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::vector<unsigned>> run_frames = kg_test::frames_codes(read_file(path("frames.csv")));
    for (std::size_t i = 0; i < c.outputs.size(); ++i) {
        SCOPED_TRACE(c.outputs[i].ddp ? "DDP" : "E1.31");
        const std::vector<std::vector<std::uint8_t>> datagrams = received_bytes(*receivers[i]);
        std::vector<pixels_t> frames;
        if (c.outputs[i].ddp) {
            frames = ddp_frames(datagrams);
        } else {
            sacn_stream_t stream = sacn_frames(datagrams, c.outputs[i].universe);
            frames = std::move(stream.frames);
            // The all-off frame three times more, with Stream_Terminated: the receiver lets go.
            ASSERT_FALSE(frames.empty());
            EXPECT_EQ(stream.terminating, std::vector<pixels_t>(3, pixels_t(frames.back().size(), {0, 0, 0})));
        }
        expect_states_of_the_run(frames, run_frames, c.layout, c.colours);
        // The summary counts what went out.
        const std::string name = c.outputs[i].ddp ? "ddp://" : "sacn://";
        const std::size_t at = r.out.find(name + "127.0.0.1:" + std::to_string(receivers[i]->port()));
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_NE(r.out.find(": " + std::to_string(frames.size()) + " frames sent\n", at), std::string::npos) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(outputs, network_outputs, ::testing::ValuesIn(network_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A serial port, as a board's end of it: a pseudo-terminal, raw, so that what the test writes
// as the board is not echoed back.
struct serial_port_t {
    int board = -1; // the master side
    int slave = -1;
    char name[256] = {};

    serial_port_t()
    {
        if (::openpty(&board, &slave, name, nullptr, nullptr) != 0)
            return;
        termios tty{};
        ::tcgetattr(slave, &tty);
        ::cfmakeraw(&tty);
        ::tcsetattr(slave, TCSANOW, &tty);
        ::fcntl(board, F_SETFL, O_NONBLOCK);
    }
    ~serial_port_t()
    {
        if (board >= 0)
            ::close(board);
        if (slave >= 0)
            ::close(slave);
    }
    bool open() const { return board >= 0; }

    // Effects: adds what the program wrote to the port to stream, up to now.
    void read_into(std::vector<std::uint8_t>& stream) const
    {
        std::uint8_t chunk[4096];
        for (ssize_t n; (n = ::read(board, chunk, sizeof chunk)) > 0;)
            stream.insert(stream.end(), chunk, chunk + n);
    }
};

std::vector<pixels_t> adalight_frames(const std::vector<std::uint8_t>& stream)
{
    std::vector<std::uint8_t> rest;
    std::vector<pixels_t> frames;
    for (const std::vector<std::uint8_t>& message : kg_test::decode_adalight(stream, rest))
        frames.push_back(pixels_of(message));
    EXPECT_TRUE(rest.empty()) << rest.size() << " bytes after the last message";
    return frames;
}

const std::string adalight_options = "play --fast --quiet --keys 48 --lowest 40" + scale_option;

TEST_F(led_outputs_test, adalight_on_a_serial_port_gets_the_states_of_the_run_and_ends_all_off)
{
    // A board that never greets: the frames go out all the same, once the wait for it is over.
    const serial_port_t port;
    ASSERT_TRUE(port.open()) << "no pseudo-terminal opens";
    write_piece(path("piece.mid"));
    const run_result_t r = run(adalight_options + " --out adalight:" + std::string(port.name) + "@500000 --frames " +
                               path("frames.csv").string() + " " + path("piece.mid").string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // The port was set raw at the speed asked for.
    termios tty{};
    ASSERT_EQ(::tcgetattr(port.slave, &tty), 0);
    EXPECT_EQ(::cfgetospeed(&tty), speed_t(B500000));
    EXPECT_EQ(tty.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(tty.c_oflag & OPOST, 0u);

    std::vector<std::uint8_t> stream;
    port.read_into(stream);
    expect_states_of_the_run(adalight_frames(stream), kg_test::frames_codes(read_file(path("frames.csv"))), {},
                             default_colours());
}

TEST_F(led_outputs_test, adalight_sends_nothing_before_the_board_greets_after_its_restart)
{
    const serial_port_t port;
    ASSERT_TRUE(port.open()) << "no pseudo-terminal opens";
    write_piece(path("piece.mid"));
    run_result_t r;
    std::atomic<bool> done{false};
    std::thread program([&] {
        r = run(adalight_options + " --out adalight:" + std::string(port.name) + " --frames " +
                path("frames.csv").string() + " " + path("piece.mid").string());
        done.store(true);
    });
    // The board restarts for half a second (the run, as fast as possible, would be over by
    // then), prints a line of its own and greets.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<std::uint8_t> before;
    port.read_into(before);
    const char hello[] = "Adalight 1.0\nAda\n";
    EXPECT_EQ(::write(port.board, hello, sizeof hello - 1), ssize_t(sizeof hello - 1));
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < 6000 && !done.load(); ++i) { // a minute at most
        port.read_into(stream);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    program.join();
    port.read_into(stream);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(before.size(), 0u) << "bytes sent before the greeting";
    expect_states_of_the_run(adalight_frames(stream), kg_test::frames_codes(read_file(path("frames.csv"))), {},
                             default_colours());
}

// The bytes of SPI strips, decoded as the chips' data sheets read them. WS2812: each bit is three
// SPI bits, 110 for a 1 and 100 for a 0, most significant first; a frame is every LED's G, R and
// B, then the reset gap of 90 zero bytes (300 us at 2.4 MHz). APA102: a frame is four zero bytes,
// for each LED 0xFF (full brightness) and its three colours in the strip's order, then a zero
// byte for every 16 LEDs.
std::vector<pixels_t> ws2812_frames(const std::vector<std::uint8_t>& stream, std::size_t leds)
{
    const std::size_t data = 9 * leds, frame = data + 90;
    EXPECT_EQ(stream.size() % frame, 0u) << stream.size() << " bytes";
    std::vector<pixels_t> frames;
    std::size_t bad_symbols = 0, bad_gaps = 0;
    for (std::size_t at = 0; at + frame <= stream.size(); at += frame) {
        pixels_t pixels(leds);
        for (std::size_t i = 0; i < leds; ++i) {
            std::array<std::uint8_t, 3> grb{};
            for (std::size_t c = 0; c < 3; ++c) {
                const std::uint8_t* b = &stream[at + 9 * i + 3 * c];
                const std::uint32_t bits = std::uint32_t(b[0]) << 16 | std::uint32_t(b[1]) << 8 | b[2];
                for (int bit = 7; bit >= 0; --bit) {
                    const unsigned symbol = (bits >> (3 * bit)) & 7;
                    bad_symbols += symbol != 0b110 && symbol != 0b100;
                    grb[c] = std::uint8_t(grb[c] << 1 | (symbol == 0b110));
                }
            }
            pixels[i] = {grb[1], grb[0], grb[2]};
        }
        bad_gaps += std::count_if(stream.begin() + std::ptrdiff_t(at + data), stream.begin() + std::ptrdiff_t(at + frame),
                                  [](std::uint8_t b) { return b != 0; });
        frames.push_back(pixels);
    }
    EXPECT_EQ(bad_symbols, 0u) << "SPI patterns that are no WS2812 bit";
    EXPECT_EQ(bad_gaps, 0u) << "bytes of the reset gaps that are not zero";
    return frames;
}

std::vector<pixels_t> apa102_rgb_frames(const std::vector<std::uint8_t>& stream, std::size_t leds)
{
    const std::size_t frame = 4 + 4 * leds + (leds + 15) / 16;
    EXPECT_EQ(stream.size() % frame, 0u) << stream.size() << " bytes";
    std::vector<pixels_t> frames;
    std::size_t bad = 0;
    for (std::size_t at = 0; at + frame <= stream.size(); at += frame) {
        const std::uint8_t* f = &stream[at];
        bad += std::count_if(f, f + 4, [](std::uint8_t b) { return b != 0; });
        pixels_t pixels(leds);
        for (std::size_t i = 0; i < leds; ++i) {
            const std::uint8_t* led = f + 4 + 4 * i;
            bad += led[0] != 0xFF;
            pixels[i] = {led[1], led[2], led[3]};
        }
        bad += std::count_if(f + 4 + 4 * leds, f + frame, [](std::uint8_t b) { return b != 0; });
        frames.push_back(pixels);
    }
    EXPECT_EQ(bad, 0u) << "bytes of start, brightness or end frames that are not the protocol's";
    return frames;
}

std::vector<std::uint8_t> bytes_in(const fs::path& path)
{
    const std::string text = read_file(path);
    return {text.begin(), text.end()};
}

// A FIFO whose bytes a thread keeps until stop: open for reading before the program runs, so
// that the program's end opens at once.
class fifo_reader_t {
public:
    explicit fifo_reader_t(const fs::path& path)
    {
        if (::mkfifo(path.c_str(), 0600) != 0)
            ADD_FAILURE() << "no FIFO at " << path;
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        thread_ = std::thread([this] {
            while (!stopping_.load())
                if (!take())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    }
    ~fifo_reader_t() { stop(); }
    fifo_reader_t(const fifo_reader_t&) = delete;
    fifo_reader_t& operator=(const fifo_reader_t&) = delete;

    // Returns: every byte that came, once the writer is done.
    std::vector<std::uint8_t> stop()
    {
        if (thread_.joinable()) {
            stopping_.store(true);
            thread_.join();
            while (take()) {
            }
            ::close(fd_);
        }
        return bytes_;
    }

private:
    // Returns: whether some bytes came.
    bool take()
    {
        std::uint8_t chunk[4096];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        bytes_.insert(bytes_.end(), chunk, chunk + n);
        return true;
    }

    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<std::uint8_t> bytes_;
};

TEST_F(led_outputs_test, a_ws2812_strip_on_spi_gets_the_states_of_the_run_and_ends_all_off)
{
    write_piece(path("piece.mid"));
    fifo_reader_t fifo(path("spidev"));
    const run_result_t r = run("play --fast --quiet --keys 48 --lowest 40 --out spi:" + path("spidev").string() +
                               scale_option + " --frames " + path("frames.csv").string() + " " +
                               path("piece.mid").string());
    const std::vector<std::uint8_t> stream = fifo.stop();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_states_of_the_run(ws2812_frames(stream, 48), kg_test::frames_codes(read_file(path("frames.csv"))), {},
                             default_colours());
}

TEST_F(led_outputs_test, a_strip_on_a_fifo_whose_reader_goes_away_fails_its_frames_and_the_run_ends_with_why)
{
    write_piece(path("piece.mid"));
    ASSERT_EQ(::mkfifo(path("spidev").c_str(), 0600), 0);
    // The reader takes the run's first frame and goes, while the piece still plays.
    std::thread reader([fifo = path("spidev")] {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 10000) == 1) {
            std::uint8_t bytes[4096];
            (void)::read(fd, bytes, sizeof bytes);
        }
        ::close(fd);
    });
    const run_result_t r = run("play --quiet --keys 48 --lowest 40 --out spi:" + path("spidev").string() + " " +
                               path("piece.mid").string());
    reader.join();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("frames could not be sent (the first: " + std::string(std::strerror(EPIPE)) + ")"),
              std::string::npos)
        << r.err;
}

TEST_F(led_outputs_test, an_apa102_strip_on_spi_takes_its_colour_order_and_gamma_after_the_brightness)
{
    write_piece(path("piece.mid"));
    std::ofstream(path("strip.bin")).close();
    // At half brightness with gamma 2: 255 becomes 128, then round(255 * (128 / 255)^2) = 64.
    const std::string arguments = "play --fast --quiet --keys 48 --lowest 40 --out spi:" + path("strip.bin").string() +
                                  " --strip apa102 --color-order RGB --brightness 50 --gamma 2" + scale_option +
                                  " --frames " + path("frames.csv").string() + " " + path("piece.mid").string();
    const run_result_t r = run(arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::map<unsigned, std::array<std::uint8_t, 3>> colours = {
        {1, {64, 0, 0}}, {2, {0, 64, 0}}, {3, {0, 0, 64}}, {4, {64, 64, 0}}};
    expect_states_of_the_run(apa102_rgb_frames(bytes_in(path("strip.bin")), 48),
                             kg_test::frames_codes(read_file(path("frames.csv"))), {}, colours);

    // The file holds frames now: another run refuses it, and leaves it as it is.
    const std::string before = read_file(path("strip.bin"));
    const run_result_t again = run(arguments);
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find(path("strip.bin").string() + " is a file with data in it"), std::string::npos)
        << again.err;
    EXPECT_EQ(read_file(path("strip.bin")), before);
}

TEST_F(led_outputs_test, a_send_that_fails_is_counted_and_told_once_and_the_piece_plays_on)
{
    // Sending to the broadcast address without asking for it is refused by the system.
    write_piece(path("piece.mid"));
    const run_result_t r = run("play --fast --quiet --out ddp://255.255.255.255 " + path("piece.mid").string());
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> err = lines_of(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_TRUE(err[0].starts_with("keyglow-host play: ddp://255.255.255.255: ")) << err[0];
    EXPECT_NE(err[0].find(" frames could not be sent (the first: "), std::string::npos) << err[0];
    // The piece's 5 messages, and the note offs of the 3 notes that sound at its end.
    EXPECT_NE(r.out.find("MIDI messages delivered: 8\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ddp://255.255.255.255: 0 frames sent\n"), std::string::npos) << r.out;
}

TEST_F(led_outputs_test, ctrl_c_ends_with_the_state_at_the_stop_and_then_all_off)
{
    // A chord held for 10 s over the scale; the run is stopped after 1 s, while it sounds: the
    // stop releases the chord, and the scale is the final state.
    kg_midi::write_midi_file(path("long.mid"), {{{on(0, 0, 60), on(0, 1, 64)}, 9600}});
    kg_test::udp_receiver_t receiver;
    const std::string log = path("run").string();
    // The shell runs the program in the background and stops it as Ctrl-C would; the status is
    // the program's: 130, interrupted.
    const run_result_t r = run("play --quiet --out ddp://127.0.0.1:" + std::to_string(receiver.port()) +
                               scale_option + " " + path("long.mid").string() + " >" + log + ".out 2>" + log +
                               ".err & sleep 1; kill -INT $!; wait $!");
    EXPECT_EQ(read_file(log + ".err"), "");
    EXPECT_NE(read_file(log + ".out").find("played: " + path("long.mid").string() + " (interrupted)\n"),
              std::string::npos);
    EXPECT_EQ(r.status, 130);
    const std::vector<pixels_t> frames = ddp_frames(received_bytes(receiver));
    ASSERT_GE(frames.size(), 3u);
    std::vector<unsigned> scale(88, 0);
    scale[48 - 21] = 4;
    scale[84 - 21] = 3;
    std::vector<unsigned> chord = scale;
    chord[60 - 21] = 1;
    chord[64 - 21] = 2;
    EXPECT_NE(std::find(frames.begin(), frames.end(), strip_of(chord, {}, default_colours())), frames.end());
    EXPECT_EQ(frames[frames.size() - 2], strip_of(scale, {}, default_colours()));
    EXPECT_EQ(frames.back(), pixels_t(88, {0, 0, 0}));
}

// ---------------------------------------------------------------------------------------------
// Outputs that cannot be set up: a message naming the output and exit status 2 (1 without a
// MIDI system), before anything plays.

struct setup_case_t {
    const char* name;
    std::string arguments; // DIR stands for the scratch directory
    int status;
    const char* message; // a part of the one line on standard error
    bool needs_no_midi = false;
    bool own_network = false; // run in a network namespace of its own

    friend void PrintTo(const setup_case_t& c, std::ostream* os) { *os << c.name; }
};

const setup_case_t setup_cases[] = {
    {"unknown_scheme", "play --out http://wled.local", 2, "play: --out: takes ddp://HOST[:PORT]"},
    {"option_without_its_value", "play --out", 2, "play: --out: needs a value"},
    // Refused before any lookup (RFC 6761's .invalid); run in a network of their own all the same.
    {"host_that_does_not_resolve", "play --out ddp://no-such-host.invalid", 2, // under unshare -rn
     "cannot resolve no-such-host.invalid: a name under .invalid names no host", false, true}, // unshare -rn
    {"host_under_invalid_in_capitals_and_rooted", "play --out sacn://Strip.INVALID.", 2, // under unshare -rn
     "cannot resolve Strip.INVALID.: a name under .invalid names no host", false, true},
    {"serial_device_that_does_not_exist", "play --out adalight:DIR/ttyUSB9", 2, "/ttyUSB9: cannot open "},
    {"device_that_is_not_a_serial_port", "play --out adalight:/dev/null", 2,
     "play: adalight:/dev/null: /dev/null is not a serial port"},
    {"spi_device_that_does_not_exist", "play --out spi:DIR/spidev9.9", 2, "/spidev9.9: cannot open "},
    {"device_that_is_not_an_spi_device", "play --out spi:/dev/null", 2,
     "play: spi:/dev/null: /dev/null is not an SPI device"},
    {"strip_type_unknown", "play --out spi:/dev/null --strip ws2811", 2,
     "--strip: must be ws2812, sk6812, sk6812-rgbw, apa102 or sk9822, not 'ws2811'"},
    {"spi_rate_too_slow_for_the_chips", "play --out spi:/dev/null@1000000", 2,
     "ws2812 chips take 2105264 to 2857142 Hz (default 2400000), not 1000000"},
    {"colour_order_not_the_strips", "play --out spi:/dev/null --strip sk6812-rgbw --color-order GRB", 2,
     "the colour order takes the letters R, G, B and W each once for sk6812-rgbw"},
    {"strip_too_long_for_adalight", "play --out adalight:/dev/null --leds 65537", 2,
     "the protocol counts at most 65536"},
    {"universes_past_the_last", "play --out sacn://127.0.0.1/63999 --leds 171", 2, "past the last, 63999"},
    {"strip_of_too_many_leds", "play --out ddp://127.0.0.1 --keys 65536 --leds-per-key 64", 2,
     "the strip would have 4194304 LEDs; at most 1048576"},
    {"baud_rate_the_port_cannot_take", "play --out adalight:/dev/ttyS0@250000", 2, "baud rate 250000 is not one"},
    {"bad_frame_rate", "play --out ddp://127.0.0.1 --fps 0", 2, "play: --fps: must be a number from 1 to 1000"},
    {"bad_colour", "play --color 1=#12", 2, "play: --color: palette.1: must be #RRGGBB"},
    {"bad_brightness", "play --brightness 150", 2, "play: --brightness: must be a number from 0 to 100"},
    {"midi_out_without_a_midi_system", "play --out midi:0", 1, "play: midi:0: no MIDI system is available", true},
    {"live_with_an_unknown_scheme", "live --out udp://x", 2, "live: --out: takes ddp://"},
    {"live_takes_the_led_options_and_needs_midi", "live --out ddp://127.0.0.1 --leds-per-key 2 --fade 200", 1,
     "live: no MIDI system is available", true},
};

class setup_error : public led_outputs_test, public ::testing::WithParamInterface<setup_case_t> {};

TEST_P(setup_error, stops_the_run_before_it_plays_with_its_exit_status)
{
    const setup_case_t& c = GetParam();
    if (c.needs_no_midi && fs::exists("/dev/snd/seq"))
        GTEST_SKIP() << "this machine has a MIDI sequencer";
    std::string arguments = c.arguments;
    if (const std::size_t at = arguments.find("DIR"); at != std::string::npos)
        arguments.replace(at, 3, dir().string());
    // The options go last, so that one without its value has none.
    const std::size_t command = arguments.find(' ');
    arguments.insert(command, arguments.starts_with("play") ? " --fast --quiet" : " --quiet");
    kg_test::run_options_t options;
    options.own_network = c.own_network;
    const run_result_t r = run(arguments, options);
    EXPECT_EQ(r.status, c.status);
    const std::vector<std::string> err = lines_of(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_TRUE(err[0].starts_with("keyglow-host play: ") || err[0].starts_with("keyglow-host live: ")) << err[0];
    EXPECT_NE(err[0].find(c.message), std::string::npos) << err[0];
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(outputs, setup_error, ::testing::ValuesIn(setup_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
