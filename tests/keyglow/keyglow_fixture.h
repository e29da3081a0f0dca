// A key-lighting agent on a manual host, driven through the plug-in's public class only: MIDI
// goes in on input wires, settings through the setters, and what the agent shows is read from
// the LED matrix blobs that reach the consumer of its output.
#pragma once

#include "host/runtime/khost_manual.h"
#include "plg_keyglow/src/keyglow.h"
#include "tests/agent/harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kgtest {

using matrix_t = std::vector<std::uint8_t>;

class keyglow_test : public ::testing::Test {
protected:
    static constexpr unsigned default_keys = 8;

    keyglow_test() { build(default_keys); }

    // Effects: a new agent of keys keys (the earlier one and its inputs go first).
    void build(unsigned keys)
    {
        inputs.clear();
        agent.reset();
        keys_ = keys;
        agent = std::make_unique<keyglow_plg::keyglow_t>(&host.domain(), consumer.cookie(), keys);
        input.connect(agent->cookie());
    }

    // Effects: offers a source of path to the agent and starts an event on it, so that the
    // wire's output buffer is one the consumer watches. Returns: the input.
    input_t& open(const std::string& path)
    {
        input_t& in = inputs.emplace_back(path);
        input.connect_wire(&in.ctl, in.source.source());
        in.source.start(++seq_, kuw::makereal_nb(0, now_));
        return in;
    }

    // Effects: writes bytes as one datum of signal at the next time and ticks past it.
    void send(input_t& in, const std::vector<std::uint8_t>& bytes, unsigned signal = 1)
    {
        now_ += 10;
        in.source.write(signal, blob(now_ - 5, bytes));
        host.tick(now_);
    }

    // Returns: the time of the latest tick.
    std::uint64_t now() const { return now_; }

    // Returns: the blobs that the wire of path has sent, in order.
    std::vector<matrix_t> blobs(const std::string& path) const
    {
        std::vector<matrix_t> out;
        for (const out_datum_t& datum : consumer.snapshot(path).data)
            out.push_back(datum.bytes);
        return out;
    }

    // Returns: what the wire of path shows: its latest blob, all unlit before the first.
    matrix_t shown(const std::string& path) const
    {
        const std::vector<matrix_t> sent = blobs(path);
        return sent.empty() ? matrix_t(keys_, 0) : sent.back();
    }

    // Returns: a matrix of the agent's size with the given cells (key k at k-1), others unlit.
    matrix_t lit(std::initializer_list<std::pair<unsigned, std::uint8_t>> keys) const
    {
        matrix_t m(keys_, 0);
        for (auto [key, colour] : keys)
            m.at(key - 1) = colour;
        return m;
    }

    log_capture_t logs;
    khost::manual_host_t host;
    consumer_root_t consumer;
    std::unique_ptr<keyglow_plg::keyglow_t> agent;
    kuw::root_ctl_t input;
    std::deque<input_t> inputs;

private:
    unsigned keys_ = 0;
    unsigned seq_ = 0;
    std::uint64_t now_ = 0;
};

// MIDI messages.
inline std::vector<std::uint8_t> note_on(unsigned channel, std::uint8_t number, std::uint8_t velocity = 0x64)
{
    return {std::uint8_t(0x90 | (channel - 1)), number, velocity};
}
inline std::vector<std::uint8_t> note_off(unsigned channel, std::uint8_t number)
{
    return {std::uint8_t(0x80 | (channel - 1)), number, 0};
}

} // namespace kgtest
