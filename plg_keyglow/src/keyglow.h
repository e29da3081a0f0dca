// The key-lighting agent: the class that libplg_keyglow.so exports to its host.
//
// keyglow_plg::keyglow_t lights the keys of a keyed instrument. For every input source connected
// to cookie() it keeps an LED matrix of key_count cells and sends the whole matrix as one blob
// (byte i = colour code of key i+1, timestamp 0) on signal 1 of its output whenever a cell
// changes. A key's colour comes from three sources, ranked by priority and enabled per colour:
// the MIDI notes sounding on the input (signal 1 carries one MIDI message per blob), direct notes
// and direct keys. Keys, notes and channels are numbered from 1 (a MIDI note is stored as its
// number plus one, a channel as the MIDI channel plus one); colour code 0 is unlit.
//
// Threads: construction, destruction and cookie() are [host callback thread]. The setters are
// [any thread]: each runs its operation on the host's fast thread (kuw::tsd_fastcall) and
// returns once it has run; a setter allocates nothing and takes no lock itself. A setter that
// stores a value the agent already holds changes nothing and sends nothing, except
// set_transpose, which always re-derives the colours of the notes and refreshes the matrix.
#pragma once

#include "kuw/kuw_clock.h"
#include "kuw/kuw_root.h"

// The plug-in is built with hidden visibility; what this macro marks is its interface.
#define KEYGLOW_PLG_EXPORT __attribute__((visibility("default")))

namespace keyglow_plg {

// The agent as the host holds it: a facade that owns the implementation (impl_).
// Contract: the host constructs it, connects inputs to cookie(), calls the setters and destroys
// it; no setter may run once the destructor has started.
class KEYGLOW_PLG_EXPORT keyglow_t {
public:
    // The agent implementation, private to the library.
    class impl_t;

    // Effects: makes the agent: connects its output to the consumer that output names, registers
    // its clock sink "keyglow" in domain. Throws std::bad_alloc without memory (nothing remains).
    // An LED matrix holds at most 65536 cells: with a larger key_count the agent is made, but the
    // creation of every input wire fails with std::bad_alloc, which the host's offer of the
    // source (root_wire) passes on to the host; no wire remains. [host callback thread]
    keyglow_t(kuw::clockdomain_ctl_t* domain, const kuw::cookie_t& output, const unsigned int& key_count);
    // Effects: stops ticking, destroys every input wire, then the agent. [host callback thread]
    ~keyglow_t();

    keyglow_t(const keyglow_t&) = delete;
    keyglow_t& operator=(const keyglow_t&) = delete;

    // Returns: the cookie of the agent's input, to which the host connects input sources; every
    // call names the same agent root. [host callback thread]
    kuw::cookie_t cookie();

    // Semitones added to every note (MIDI and direct) before its keys are looked up; a note that
    // falls outside 0 to 127 becomes note 0. Always rebuilds the derived key colours.
    void set_transpose(int semitones);
    // Master enable: false shows every key unlit.
    void set_enable(bool enable);
    // Priorities of the three sources: the smaller wins, 0 acts as 1, 4 and above never show.
    void set_direct_keys_prio(unsigned int priority);
    void set_direct_notes_prio(unsigned int priority);
    void set_midi_prio(unsigned int priority);
    // Whether a source may show colour code colour.
    void set_enable_midi_for_color(unsigned int colour, bool enable);
    void set_enable_direct_keys_for_color(unsigned int colour, bool enable);
    void set_enable_direct_notes_for_color(unsigned int colour, bool enable);
    // The colour that notes sounding on channel give their keys.
    void set_channel_color(unsigned int channel, unsigned int colour);
    // Maps key to note (moving it away from its earlier note); with rederive, rebuilds the derived
    // key colours.
    void set_note_for_key(unsigned int key, unsigned int note, bool rederive);
    // Direct key: the colour of key.
    void set_key(unsigned int key, unsigned int colour);
    // Direct note: the colour of the keys of the untransposed note.
    void set_note(unsigned int note, unsigned int colour);

private:
    impl_t* impl_;
};

} // namespace keyglow_plg
