// Note bookkeeping between a MIDI source and the agent, so that no key stays lit by a note that
// no longer sounds.
//
// kg_midi::note_release_t sits on the way of every message to the agent: a file being played
// or live input. It passes each message on and knows which (channel, note) pairs are sounding
// (a note on with velocity 0 is a note off, and one note off ends every note on of its pair,
// as the agent counts them). It adds note offs where a message ends notes without saying which:
// All Sound Off (controller 120), All Notes Off (123) and the mode messages that imply it (124
// to 127, omni and mono/poly) end every note sounding on their channel; release_all ends every
// note still sounding, for the end of a piece and for a stop. With sustain on, the sustain pedal
// (controller 64, down at 64 and above) holds keys lit: a note off that comes while the pedal of
// its channel is down is held back, and the pedal's release (or Reset All Controllers, 121,
// which lifts it) sends the note offs of the notes held; a note struck again while held sounds
// again. As with a note off, All Notes Off and the mode messages leave the notes under a
// pedal that is down held, while All Sound Off ends them at once. Without sustain, the pedal is
// passed on and changes nothing. Messages are passed on in order, each before the note offs it
// causes; the note offs are 0x8n note 0, by channel, then note, ascending.
//
// Fixed size (about 1 KB), no allocation, no lock: it may run on the fast thread. Thread: one
// thread at a time (the player's feeder, on the fast thread).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace kg_midi {

class note_release_t {
public:
    // Every byte value names a note for the agent, which reads the note byte whole.
    static constexpr std::size_t notes_per_channel = 256;
    // The most messages that take passes on for one message: itself and a note off for every
    // note of its channel.
    static constexpr std::size_t max_per_message = 1 + notes_per_channel;
    // The most note offs that release_all sends.
    static constexpr std::size_t max_release = 16 * notes_per_channel;

    explicit note_release_t(bool sustain = false) noexcept : sustain_(sustain) {}

    // Effects: takes a message of size bytes (a data byte of 0x80 or more, or a message too
    // short for its status, is passed on and changes nothing but what the agent would read of
    // it) and calls emit(const std::uint8_t* bytes, std::size_t size) for each message to pass
    // on, at most max_per_message times.
    template <class Emit>
    void take(const std::uint8_t* bytes, std::size_t size, Emit&& emit)
    {
        if (size < 2) {
            emit(bytes, size);
            return;
        }
        const unsigned kind = bytes[0] & 0xF0u;
        const unsigned channel = bytes[0] & 0x0Fu;
        const std::uint8_t note = bytes[1];
        channel_t& ch = channels_[channel];
        if (kind == 0x90 && !(size >= 3 && bytes[2] == 0)) {
            ch.sounding.set(note);
            ch.held.reset(note);
            emit(bytes, size);
        } else if (kind == 0x80 || kind == 0x90) {
            if (sustain_ && ch.pedal_down && ch.sounding.test(note)) {
                ch.held.set(note);
                return;
            }
            ch.sounding.reset(note);
            ch.held.reset(note);
            emit(bytes, size);
        } else if (kind == 0xB0 && size >= 3) {
            emit(bytes, size);
            control(channel, bytes[1], bytes[2], emit);
        } else {
            emit(bytes, size);
        }
    }

    // Effects: calls emit, as take does, with a note off for every note sounding or held, and
    // forgets them and the pedals. At most max_release calls.
    template <class Emit>
    void release_all(Emit&& emit)
    {
        for (unsigned channel = 0; channel < 16; ++channel) {
            channel_t& ch = channels_[channel];
            end_notes(channel, ch.sounding, emit);
            ch = channel_t{};
        }
    }

    // Returns: the (channel, note) pairs sounding or held.
    std::size_t sounding() const noexcept
    {
        std::size_t n = 0;
        for (const channel_t& ch : channels_)
            n += ch.sounding.count();
        return n;
    }

private:
    // A set of notes of one channel.
    struct notes_t {
        std::array<std::uint64_t, notes_per_channel / 64> words{};

        bool test(std::uint8_t n) const noexcept { return words[n / 64] >> (n % 64) & 1; }
        void set(std::uint8_t n) noexcept { words[n / 64] |= std::uint64_t(1) << (n % 64); }
        void reset(std::uint8_t n) noexcept { words[n / 64] &= ~(std::uint64_t(1) << (n % 64)); }
        std::size_t count() const noexcept
        {
            std::size_t c = 0;
            for (std::uint64_t w : words)
                c += std::size_t(std::popcount(w));
            return c;
        }
    };

    struct channel_t {
        notes_t sounding;        // the notes whose keys the agent lights, held ones included
        notes_t held;            // of those, the ones released while the pedal is down
        bool pedal_down = false; // the sustain pedal, followed only with sustain on
    };

    // Effects: the consequences of controller number set to value on channel.
    template <class Emit>
    void control(unsigned channel, std::uint8_t number, std::uint8_t value, Emit& emit)
    {
        channel_t& ch = channels_[channel];
        if (number == 120) { // All Sound Off: silent at once, pedal or not
            end_notes(channel, ch.sounding, emit);
            ch.sounding = ch.held = notes_t{};
        } else if (number >= 123 && number <= 127) { // All Notes Off, and the modes that imply it
            if (sustain_ && ch.pedal_down) {
                ch.held = ch.sounding;
                return;
            }
            end_notes(channel, ch.sounding, emit);
            ch.sounding = ch.held = notes_t{};
        } else if (sustain_ && (number == 64 || number == 121)) { // the pedal; Reset All Controllers lifts it
            const bool down = number == 64 && value >= 64;
            if (ch.pedal_down && !down) {
                end_notes(channel, ch.held, emit);
                for (std::size_t w = 0; w < ch.sounding.words.size(); ++w)
                    ch.sounding.words[w] &= ~ch.held.words[w];
                ch.held = notes_t{};
            }
            ch.pedal_down = down;
        }
    }

    // Effects: calls emit with a note off for each note of notes on channel.
    template <class Emit>
    static void end_notes(unsigned channel, const notes_t& notes, Emit& emit)
    {
        for (std::size_t w = 0; w < notes.words.size(); ++w) {
            for (std::uint64_t bits = notes.words[w]; bits != 0; bits &= bits - 1) {
                const std::uint8_t off[3] = {std::uint8_t(0x80 | channel),
                                             std::uint8_t(w * 64 + unsigned(std::countr_zero(bits))), 0};
                emit(off, std::size_t(3));
            }
        }
    }

    bool sustain_;
    std::array<channel_t, 16> channels_{};
};

} // namespace kg_midi
