#include "plg_keyglow/src/keyglow.h"

#include "kucross/kuc_log.h"
#include "kucross/kuc_ref.h"
#include "kucross/kuc_weak.h"
#include "kuw/kuw_data.h"
#include "kuw/kuw_tsd.h"
#include "plg_keyglow/src/simpleagent.h"

#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <new>
#include <vector>

namespace keyglow_plg {

namespace {

class keyglow_wire_t;

// One sounding MIDI note: the note (MIDI number plus one, untransposed) and the channel (MIDI
// channel plus one).
struct note_and_channel_t {
    std::uint32_t note;
    std::uint32_t channel;
    friend bool operator==(const note_and_channel_t&, const note_and_channel_t&) = default;
};

// The argument packs of the setters: records in the setter's frame, read by the trampoline on
// the fast thread while the setter waits.
struct transpose_pack_t {
    std::int32_t semitones;
};
struct enable_pack_t {
    bool enable;
};
struct prio_pack_t {
    std::uint32_t priority;
};
struct color_enable_pack_t {
    std::uint32_t colour;
    bool enable;
};
struct channel_color_pack_t {
    std::uint32_t channel;
    std::uint32_t colour;
};
struct key_color_pack_t {
    std::uint32_t key;
    std::uint32_t colour;
};
struct note_color_pack_t {
    std::uint32_t note;
    std::uint32_t colour;
};
struct note_for_key_pack_t {
    std::uint32_t key;
    std::uint32_t note;
    bool rederive;
};

// The value of a setter's argument pack, as the fast thread reads it.
template <class P>
const P& pack(void* p)
{
    return *static_cast<const P*>(p);
}

} // namespace

// The agent: an agent root with the lighting state.
//
// Contract: every member but the constructor and the destructor runs on the [fast thread] (the
// setting operations through the trampolines, the derivations from the wires' process, the
// refresh from both), so the state needs no lock. Maps are read by lookup-or-insert (operator[]):
// a missing entry reads as 0, false or an empty list and stays inserted. The wires read the
// state directly.
// Thread: construction and destruction are [host callback thread].
class __attribute__((visibility("hidden"))) keyglow_t::impl_t final : public simpleagent_impl_t {
public:
    // Effects: the agent root "keyglow", then the lighting state with its defaults.
    // [host callback thread]
    impl_t(kuw::clockdomain_ctl_t* domain, const kuw::cookie_t& output, const unsigned int& key_count);
    // Effects: cuts the weak references to the root, stops ticking (no tick runs once it
    // returns) and destroys every wire before the lighting state goes. [host callback thread]
    ~impl_t() override;

    // Returns: a new key-lighting wire of key_count_ cells for source. [host callback thread]
    simpleagent_wire_t* create_wire(const kuw::event_data_source_t& source) override;

    // Returns: note + transpose_ (wrapping) when below 128, else 0. [fast thread]
    std::uint32_t transpose(std::uint32_t note) const;
    // Effects: the keys of the transposed note take the channel's colour (note on) or 0 in
    // midi_key_colors_. Returns: whether a key's colour changed. [fast thread]
    bool refresh_color_for_keys_from_midi(std::uint32_t note, std::uint32_t channel, bool note_on);
    // The same for the keys of a note already looked up in note_to_keys_.
    bool refresh_color_for_keys_from_midi(const std::vector<std::uint32_t>& keys, std::uint32_t channel, bool note_on);
    // Effects: the keys of the transposed note take colour in direct_note_key_colors_.
    // Returns: whether a key's colour changed. [fast thread]
    bool refresh_color_for_keys_from_direct_note(std::uint32_t note, std::uint32_t colour);
    // Effects: refreshes the LED matrix of the newest wire, when it is alive. [fast thread]
    void trigger_refresh_matrix();
    // Effects: stores value in the setting stored and refreshes the matrix, unless stored held
    // it already. [fast thread]
    template <typename T>
    void store_and_refresh(T& stored, const T& value);

    // The setting operations. [fast thread]
    void set_midi_prio(const std::uint32_t& priority);
    void set_direct_notes_prio(const std::uint32_t& priority);
    void set_direct_keys_prio(const std::uint32_t& priority);
    void set_enable(const bool& enable);
    void set_transpose(const std::int32_t& semitones);
    void set_note_for_key(std::uint32_t key, std::uint32_t note, bool rederive);
    void set_key(const std::uint32_t& key, const std::uint32_t& colour);
    void set_note(const std::uint32_t& note, const std::uint32_t& colour);
    void set_channel_color(const std::uint32_t& channel, const std::uint32_t& colour);
    void set_enable_direct_keys_for_color(const std::uint32_t& colour, const bool& enable);
    void set_enable_direct_notes_for_color(const std::uint32_t& colour, const bool& enable);
    void set_enable_midi_for_color(const std::uint32_t& colour, const bool& enable);

    // The trampolines: a is the impl_t, b the setter's argument pack. Return 0. [fast thread]
    static int set_transpose_static(void* a, void* b);
    static int set_enable_static(void* a, void* b);
    static int set_direct_keys_prio_static(void* a, void* b);
    static int set_direct_notes_prio_static(void* a, void* b);
    static int set_midi_prio_static(void* a, void* b);
    static int set_enable_midi_for_color_static(void* a, void* b);
    static int set_channel_color_static(void* a, void* b);
    static int set_note_for_key_static(void* a, void* b);
    static int set_enable_direct_keys_for_color_static(void* a, void* b);
    static int set_enable_direct_notes_for_color_static(void* a, void* b);
    static int set_key_static(void* a, void* b);
    static int set_note_static(void* a, void* b);

    using color_map_t = std::map<std::uint32_t, std::uint32_t>;
    using enable_map_t = std::map<std::uint32_t, bool>;

    const std::uint32_t key_count_;
    std::int32_t transpose_ = 0;
    bool enable_ = true;
    std::uint32_t midi_prio_ = 1;
    std::uint32_t direct_notes_prio_ = 2;
    std::uint32_t direct_keys_prio_ = 3;
    enable_map_t enable_direct_keys_for_color_;
    enable_map_t enable_direct_notes_for_color_;
    enable_map_t enable_midi_for_color_;
    color_map_t key_colors_;
    color_map_t note_colors_;
    color_map_t channel_colors_;
    std::map<std::uint32_t, std::uint32_t> key_to_note_;
    std::map<std::uint32_t, std::vector<std::uint32_t>> note_to_keys_;
    color_map_t midi_key_colors_;
    color_map_t direct_note_key_colors_;
    std::list<note_and_channel_t> active_notes_;

    // Bumped by every change of what the LED composition reads: the settings (each change ends
    // in trigger_refresh_matrix) and each note that changes a key's MIDI colour. A wire whose
    // matrix was composed at the current version shows the whole state, so after one note it
    // need only recompute that note's keys.
    std::uint64_t composition_version_ = 0;
};

namespace {

// The most cells a wire's LED matrix may have: more keys than any instrument has. A matrix above
// it cannot be served (every change would send a blob of that size, every refresh walk every
// key), so it is refused as memory that cannot be had.
constexpr std::uint32_t max_matrix_size = 65536;

// Returns: a zero-filled matrix of size cells. Throws: std::bad_alloc above max_matrix_size or
// without memory.
std::uint8_t* new_matrix(std::uint32_t size)
{
    if (size > max_matrix_size)
        throw std::bad_alloc();
    return new std::uint8_t[size]();
}

// The wire of one input source: decodes MIDI note on and off from input signal 1 and keeps the
// LED matrix, which it sends whole on output signal 1 whenever a cell changes. A matrix whose
// blob could not be allocated stays to be sent: the wire's next refresh sends it, whether or not
// that refresh changes a cell, so the consumer never misses a state for want of memory.
//
// Contract: made by impl_t::create_wire; matrix_size_ is the agent's key count at that moment;
// a key count above max_matrix_size fails the construction with std::bad_alloc, which leaves
// through create_wire and root_wire to the host that offered the source (no wire remains).
// Cells hold colour codes clamped to 255. Destruction invalidates the wire first, so the matrix
// is released only when no tick, event or last_wire_ read can reach the wire any more.
// Thread: construction and destruction are [host callback thread]; process, refresh_led_matrix
// and send_led_matrix are [fast thread].
class keyglow_wire_t final : public simpleagent_wire_t {
public:
    keyglow_wire_t(keyglow_t::impl_t* impl, const kuw::event_data_source_t& source, std::uint32_t key_count)
        : simpleagent_wire_t(impl, source, 1), matrix_(new_matrix(key_count)), matrix_size_(key_count)
    {
    }

    ~keyglow_wire_t() override
    {
        invalidate();
        delete[] matrix_;
    }

    // Effects: logs the datum and its bytes, then acts on a note on or note off of signal 1.
    // [fast thread]
    void process(unsigned signal, const kuw::data_nb_t& datum, std::uint64_t time) override;

    // Effects: recomputes every cell; sends the matrix once when a cell changed or an earlier
    // send failed. [fast thread]
    void refresh_led_matrix();

private:
    // Effects: recomputes the cells of keys (those above matrix_size_ are not shown); sends the
    // matrix once when a cell changed or an earlier send failed. Gives the same matrix as
    // refresh_led_matrix when only these keys' inputs changed since the matrix was last
    // composed. [fast thread]
    void refresh_keys(const std::vector<std::uint32_t>& keys);
    // The enable that each source's map last gave, for one refresh: the maps do not change while
    // it runs (but for the entries that its own reads insert, as false), and neighbouring keys
    // mostly ask for the same colour, so a repeated colour need not be looked up again.
    struct enable_t {
        std::uint32_t colour = 0;
        bool enabled = false;
        bool known = false;
    };
    struct enables_seen_t {
        enable_t midi, notes, keys;
    };

    // Reads a source's colour map as colours[key] does (a missing key is inserted as 0), for
    // keys in any order: a search from the map's root.
    class any_order_reader_t {
    public:
        explicit any_order_reader_t(keyglow_t::impl_t::color_map_t& colours) : colours_(colours) {}
        std::uint32_t operator()(std::uint32_t key) { return colours_[key]; }

    private:
        keyglow_t::impl_t::color_map_t& colours_;
    };

    // Reads a source's colour map as colours[key] does, made for keys asked in ascending order:
    // it steps along the map from the entry after the last key asked and inserts a missing key
    // there (a key asked out of order is still read right, through a search). A refresh of
    // every key reads its three maps so: the search from the root that each key would take
    // instead branches unpredictably at every level, which cost most of a refresh. Starting
    // from the map's first entry, it suits a walk over the keys, not a few keys.
    class ascending_reader_t {
    public:
        explicit ascending_reader_t(keyglow_t::impl_t::color_map_t& colours)
            : colours_(colours), next_(colours.begin())
        {
        }
        std::uint32_t operator()(std::uint32_t key)
        {
            while (next_ != colours_.end() && next_->first < key)
                ++next_;
            // Tested here, not left to a hinted try_emplace, whose checks cost a quarter more.
            if (next_ == colours_.end() || next_->first != key)
                next_ = colours_.emplace_hint(next_, key, 0);
            return (next_++)->second;
        }

    private:
        keyglow_t::impl_t::color_map_t& colours_;
        keyglow_t::impl_t::color_map_t::iterator next_;
    };

    // The readers of the three sources' colour maps for one refresh.
    template <class Reader>
    struct readers_t {
        explicit readers_t(keyglow_t::impl_t& agent)
            : midi(agent.midi_key_colors_), notes(agent.direct_note_key_colors_), keys(agent.key_colors_)
        {
        }
        Reader midi, notes, keys;
    };

    // Effects: key's cell takes what it shows: 0 while the agent is disabled, else the resolved
    // colour, codes above 255 held as 255. Returns: whether the cell changed. [fast thread]
    template <class Reader>
    bool recompose_cell(keyglow_t::impl_t& impl, std::uint32_t key, readers_t<Reader>& read, enables_seen_t& seen);
    // Effects: notes that the matrix shows the agent's current composition, and sends it when a
    // cell changed or an earlier send failed. [fast thread]
    void end_composition(const keyglow_t::impl_t& impl, bool changed);
    // Returns: the colour of key by the sources' priorities and per-colour enables.
    template <class Reader>
    std::uint32_t resolve_color(keyglow_t::impl_t& impl, std::uint32_t key, readers_t<Reader>& read,
                                enables_seen_t& seen) const;
    // Effects: writes the matrix as one blob to signal 1 of the current output buffer; when the
    // blob cannot be allocated, writes nothing and leaves the matrix unsent (unsent_).
    // [fast thread]; lock-free (non-blocking memory).
    void send_led_matrix();

    keyglow_t::impl_t& impl() const { return *static_cast<keyglow_t::impl_t*>(root_); }

    std::uint8_t* matrix_;
    std::uint32_t matrix_size_;
    // The agent's composition_version_ when the matrix was last composed; a new wire's zeroed
    // matrix matches no version.
    std::uint64_t composed_version_ = ~std::uint64_t(0);
    // Whether the cells hold a change that no blob has carried yet, because the latest send
    // found no memory. [fast thread]
    bool unsent_ = false;
};

// [fast thread]
void keyglow_wire_t::process(unsigned signal, const kuw::data_nb_t& datum, std::uint64_t time)
{
    {
        kuc::msg_t line;
        line << "input_signal" << signal << " timestamp: " << time;
        kuc::log(line);
    }
    // A datum without a blob is skipped: nothing to decode, nothing to change.
    if (!datum.is_blob())
        return;
    const std::size_t size = datum.blob_size();
    const unsigned char* bytes = datum.blob_data();
    for (std::size_t i = 0; i < size; ++i) {
        kuc::msg_t line;
        line << "data[" << i << "]: " << unsigned(bytes[i]);
        kuc::log(line);
    }
    // Only signal 1 carries MIDI; a note message needs its status and its note byte.
    if (signal != 1 || size < 2)
        return;
    const unsigned status = bytes[0];
    bool note_on;
    if ((status & 0xF0) == 0x90)
        note_on = true;
    else if ((status & 0xF0) == 0x80)
        note_on = false;
    else
        return;
    const std::uint32_t channel = (status & 0x0F) + 1;
    const std::uint32_t note = std::uint32_t(bytes[1]) + 1;
    // A note on with velocity 0 releases the note, as keyboards send it in running status.
    if (note_on && size >= 3 && bytes[2] == 0)
        note_on = false;

    keyglow_t::impl_t& agent = impl();
    const note_and_channel_t entry{note, channel};
    if (note_on)
        agent.active_notes_.push_back(entry);
    else
        agent.active_notes_.remove(entry);
    const bool composed = composed_version_ == agent.composition_version_;
    const std::vector<std::uint32_t>& keys = agent.note_to_keys_[agent.transpose(note)];
    if (!agent.refresh_color_for_keys_from_midi(keys, channel, note_on))
        return;
    ++agent.composition_version_;
    if (composed)
        refresh_keys(keys); // only this note's keys changed
    else
        refresh_led_matrix();
}

// [fast thread]
void keyglow_wire_t::refresh_led_matrix()
{
    keyglow_t::impl_t& agent = impl();
    bool changed = false;
    if (matrix_size_ == 0)
        return;
    readers_t<ascending_reader_t> read(agent);
    enables_seen_t seen;
    for (std::uint32_t key = 1; key <= matrix_size_; ++key)
        changed |= recompose_cell(agent, key, read, seen);
    end_composition(agent, changed);
}

// [fast thread]
void keyglow_wire_t::refresh_keys(const std::vector<std::uint32_t>& keys)
{
    keyglow_t::impl_t& agent = impl();
    bool changed = false;
    readers_t<any_order_reader_t> read(agent);
    enables_seen_t seen;
    for (std::uint32_t key : keys) {
        if (key != 0 && key <= matrix_size_)
            changed |= recompose_cell(agent, key, read, seen);
    }
    end_composition(agent, changed);
}

// [fast thread]
template <class Reader>
bool keyglow_wire_t::recompose_cell(keyglow_t::impl_t& agent, std::uint32_t key, readers_t<Reader>& read,
                                    enables_seen_t& seen)
{
    const std::uint32_t colour = agent.enable_ ? resolve_color(agent, key, read, seen) : 0;
    // A cell holds 8 bits: larger codes show as 255, and the change test compares what the cell
    // holds, so an unchanged state never sends again.
    const std::uint8_t cell = colour > 255 ? 255 : std::uint8_t(colour);
    if (matrix_[key - 1] == cell)
        return false;
    matrix_[key - 1] = cell;
    return true;
}

// [fast thread]
void keyglow_wire_t::end_composition(const keyglow_t::impl_t& agent, bool changed)
{
    composed_version_ = agent.composition_version_;
    if (changed || unsent_)
        send_led_matrix();
}

// [fast thread]
template <class Reader>
std::uint32_t keyglow_wire_t::resolve_color(keyglow_t::impl_t& agent, std::uint32_t key, readers_t<Reader>& read,
                                            enables_seen_t& seen) const
{
    // A source that comes back at a later level gives the same answer again, so each source is
    // looked up once, at the first level that consults it, and its answer kept for the levels
    // after: the same lookups (and insertions) as asking at every level, without the repeats.
    struct answer_t {
        std::uint32_t colour = 0; // the source's colour when enabled for it, else 0
        bool read = false;
    };
    auto ask = [key](answer_t& answer, Reader& colours, keyglow_t::impl_t::enable_map_t& enables, enable_t& seen) {
        if (!answer.read) {
            const std::uint32_t c = colours(key);
            if (!seen.known || seen.colour != c)
                seen = {c, enables[c], true};
            answer.colour = seen.enabled ? c : 0;
            answer.read = true;
        }
        return answer.colour;
    };
    answer_t midi, notes, keys;
    for (std::uint32_t level = 1; level <= 3; ++level) {
        std::uint32_t c = 0;
        if (agent.midi_prio_ <= level)
            c = ask(midi, read.midi, agent.enable_midi_for_color_, seen.midi);
        if (c == 0 && agent.direct_notes_prio_ <= level)
            c = ask(notes, read.notes, agent.enable_direct_notes_for_color_, seen.notes);
        if (c == 0 && agent.direct_keys_prio_ <= level)
            c = ask(keys, read.keys, agent.enable_direct_keys_for_color_, seen.keys);
        if (c != 0)
            return c;
    }
    return 0;
}

// [fast thread]
void keyglow_wire_t::send_led_matrix()
{
    unsigned char* payload = nullptr;
    const kuw::data_nb_t blob = kuw::makeblob_nb_ex(kuc::lck_class, 0, matrix_size_, &payload);
    unsent_ = !payload;
    if (unsent_)
        return;
    std::memcpy(payload, matrix_, matrix_size_);
    output_buffer_.queue(1).write_fast(blob);
}

} // namespace

// ---- keyglow_t::impl_t --------------------------------------------------------------------

// [host callback thread]
keyglow_t::impl_t::impl_t(kuw::clockdomain_ctl_t* domain, const kuw::cookie_t& output, const unsigned int& key_count)
    : simpleagent_impl_t(domain, output, "keyglow"), key_count_(key_count)
{
    for (enable_map_t* enables : {&enable_direct_keys_for_color_, &enable_direct_notes_for_color_, &enable_midi_for_color_})
        for (std::uint32_t colour : {1u, 2u, 3u})
            (*enables)[colour] = true;
}

// [host callback thread]
keyglow_t::impl_t::~impl_t()
{
    tracked_invalidate();
    invalidate();
}

// [host callback thread]
simpleagent_wire_t* keyglow_t::impl_t::create_wire(const kuw::event_data_source_t& source)
{
    return new keyglow_wire_t(this, source, key_count_);
}

// [fast thread]
std::uint32_t keyglow_t::impl_t::transpose(std::uint32_t note) const
{
    const std::uint32_t sum = note + std::uint32_t(transpose_);
    return sum < 128 ? sum : 0;
}

// [fast thread]
bool keyglow_t::impl_t::refresh_color_for_keys_from_midi(std::uint32_t note, std::uint32_t channel, bool note_on)
{
    return refresh_color_for_keys_from_midi(note_to_keys_[note], channel, note_on);
}

// [fast thread]
bool keyglow_t::impl_t::refresh_color_for_keys_from_midi(const std::vector<std::uint32_t>& keys, std::uint32_t channel,
                                                         bool note_on)
{
    const std::uint32_t colour = note_on ? channel_colors_[channel] : 0;
    bool changed = false;
    for (std::uint32_t key : keys) {
        std::uint32_t& cell = midi_key_colors_[key];
        if (cell != colour) {
            cell = colour;
            changed = true;
        }
    }
    return changed;
}

// [fast thread]
bool keyglow_t::impl_t::refresh_color_for_keys_from_direct_note(std::uint32_t note, std::uint32_t colour)
{
    bool changed = false;
    for (std::uint32_t key : note_to_keys_[note]) {
        std::uint32_t& cell = direct_note_key_colors_[key];
        if (cell != colour) {
            cell = colour;
            changed = true;
        }
    }
    return changed;
}

// [fast thread]
void keyglow_t::impl_t::trigger_refresh_matrix()
{
    // Every wire but the one refreshed here no longer shows the whole state.
    ++composition_version_;
    if (!last_wire_.block())
        return;
    const kuc::ref_t<kuc::tracked_t::tinterlock_t> block = last_wire_.block();
    if (kuc::tracked_t* target = block->target())
        if (auto* wire = dynamic_cast<simpleagent_wire_t*>(target))
            static_cast<keyglow_wire_t*>(wire)->refresh_led_matrix();
}

// [fast thread]
template <typename T>
void keyglow_t::impl_t::store_and_refresh(T& stored, const T& value)
{
    if (stored == value)
        return;
    stored = value;
    trigger_refresh_matrix();
}

// [fast thread]
void keyglow_t::impl_t::set_midi_prio(const std::uint32_t& priority)
{
    store_and_refresh(midi_prio_, priority);
}

// [fast thread]
void keyglow_t::impl_t::set_direct_notes_prio(const std::uint32_t& priority)
{
    store_and_refresh(direct_notes_prio_, priority);
}

// [fast thread]
void keyglow_t::impl_t::set_direct_keys_prio(const std::uint32_t& priority)
{
    store_and_refresh(direct_keys_prio_, priority);
}

// [fast thread]
void keyglow_t::impl_t::set_enable(const bool& enable)
{
    store_and_refresh(enable_, enable);
}

// [fast thread]
void keyglow_t::impl_t::set_transpose(const std::int32_t& semitones)
{
    transpose_ = semitones;
    midi_key_colors_.clear();
    for (const note_and_channel_t& sounding : active_notes_)
        refresh_color_for_keys_from_midi(transpose(sounding.note), sounding.channel, true);
    direct_note_key_colors_.clear();
    for (const auto& [note, colour] : note_colors_)
        refresh_color_for_keys_from_direct_note(transpose(note), colour);
    // Always refreshed, so that keys whose derived colour went away go dark at once.
    trigger_refresh_matrix();
}

// [fast thread]
void keyglow_t::impl_t::set_note_for_key(std::uint32_t key, std::uint32_t note, bool rederive)
{
    if (auto mapped = key_to_note_.find(key); mapped != key_to_note_.end()) {
        if (mapped->second == note)
            return;
        std::erase(note_to_keys_[mapped->second], key);
    }
    note_to_keys_[note].push_back(key);
    key_to_note_[key] = note;
    if (rederive)
        set_transpose(transpose_);
}

// [fast thread]
void keyglow_t::impl_t::set_key(const std::uint32_t& key, const std::uint32_t& colour)
{
    store_and_refresh(key_colors_[key], colour);
}

// [fast thread]
void keyglow_t::impl_t::set_note(const std::uint32_t& note, const std::uint32_t& colour)
{
    std::uint32_t& stored = note_colors_[note];
    if (stored == colour)
        return;
    stored = colour;
    if (refresh_color_for_keys_from_direct_note(transpose(note), colour))
        trigger_refresh_matrix();
}

// [fast thread]
void keyglow_t::impl_t::set_channel_color(const std::uint32_t& channel, const std::uint32_t& colour)
{
    std::uint32_t& stored = channel_colors_[channel];
    if (stored == colour)
        return;
    stored = colour;
    bool changed = false;
    for (const note_and_channel_t& sounding : active_notes_)
        changed |= refresh_color_for_keys_from_midi(transpose(sounding.note), sounding.channel, true);
    if (changed)
        trigger_refresh_matrix();
}

// [fast thread]
void keyglow_t::impl_t::set_enable_direct_keys_for_color(const std::uint32_t& colour, const bool& enable)
{
    store_and_refresh(enable_direct_keys_for_color_[colour], enable);
}

// [fast thread]
void keyglow_t::impl_t::set_enable_direct_notes_for_color(const std::uint32_t& colour, const bool& enable)
{
    store_and_refresh(enable_direct_notes_for_color_[colour], enable);
}

// [fast thread]
void keyglow_t::impl_t::set_enable_midi_for_color(const std::uint32_t& colour, const bool& enable)
{
    store_and_refresh(enable_midi_for_color_[colour], enable);
}

// ---- the trampolines: [fast thread], through kuw::tsd_fastcall ------------------------------

int keyglow_t::impl_t::set_transpose_static(void* a, void* b)
{
    static_cast<impl_t*>(a)->set_transpose(pack<transpose_pack_t>(b).semitones);
    return 0;
}

int keyglow_t::impl_t::set_enable_static(void* a, void* b)
{
    static_cast<impl_t*>(a)->set_enable(pack<enable_pack_t>(b).enable);
    return 0;
}

int keyglow_t::impl_t::set_direct_keys_prio_static(void* a, void* b)
{
    static_cast<impl_t*>(a)->set_direct_keys_prio(pack<prio_pack_t>(b).priority);
    return 0;
}

int keyglow_t::impl_t::set_direct_notes_prio_static(void* a, void* b)
{
    static_cast<impl_t*>(a)->set_direct_notes_prio(pack<prio_pack_t>(b).priority);
    return 0;
}

int keyglow_t::impl_t::set_midi_prio_static(void* a, void* b)
{
    static_cast<impl_t*>(a)->set_midi_prio(pack<prio_pack_t>(b).priority);
    return 0;
}

int keyglow_t::impl_t::set_enable_midi_for_color_static(void* a, void* b)
{
    const auto& p = pack<color_enable_pack_t>(b);
    static_cast<impl_t*>(a)->set_enable_midi_for_color(p.colour, p.enable);
    return 0;
}

int keyglow_t::impl_t::set_channel_color_static(void* a, void* b)
{
    const auto& p = pack<channel_color_pack_t>(b);
    static_cast<impl_t*>(a)->set_channel_color(p.channel, p.colour);
    return 0;
}

int keyglow_t::impl_t::set_note_for_key_static(void* a, void* b)
{
    const auto& p = pack<note_for_key_pack_t>(b);
    static_cast<impl_t*>(a)->set_note_for_key(p.key, p.note, p.rederive);
    return 0;
}

int keyglow_t::impl_t::set_enable_direct_keys_for_color_static(void* a, void* b)
{
    const auto& p = pack<color_enable_pack_t>(b);
    static_cast<impl_t*>(a)->set_enable_direct_keys_for_color(p.colour, p.enable);
    return 0;
}

int keyglow_t::impl_t::set_enable_direct_notes_for_color_static(void* a, void* b)
{
    const auto& p = pack<color_enable_pack_t>(b);
    static_cast<impl_t*>(a)->set_enable_direct_notes_for_color(p.colour, p.enable);
    return 0;
}

int keyglow_t::impl_t::set_key_static(void* a, void* b)
{
    const auto& p = pack<key_color_pack_t>(b);
    static_cast<impl_t*>(a)->set_key(p.key, p.colour);
    return 0;
}

int keyglow_t::impl_t::set_note_static(void* a, void* b)
{
    const auto& p = pack<note_color_pack_t>(b);
    static_cast<impl_t*>(a)->set_note(p.note, p.colour);
    return 0;
}

// ---- keyglow_t ----------------------------------------------------------------------------

// [host callback thread]. impl_t lives in non-blocking memory (kuc::lckobject_t); a constructor
// that throws returns it.
keyglow_t::keyglow_t(kuw::clockdomain_ctl_t* domain, const kuw::cookie_t& output, const unsigned int& key_count)
    : impl_(new impl_t(domain, output, key_count))
{
}

// [host callback thread]
keyglow_t::~keyglow_t() { delete impl_; }

// [host callback thread]
kuw::cookie_t keyglow_t::cookie() { return kuw::cookie_t(impl_); }

// [any thread]: each setter packs its arguments in its frame and waits for its trampoline.
void keyglow_t::set_transpose(int semitones)
{
    transpose_pack_t p{semitones};
    kuw::tsd_fastcall(&impl_t::set_transpose_static, impl_, &p);
}

void keyglow_t::set_enable(bool enable)
{
    enable_pack_t p{enable};
    kuw::tsd_fastcall(&impl_t::set_enable_static, impl_, &p);
}

void keyglow_t::set_direct_keys_prio(unsigned int priority)
{
    prio_pack_t p{priority};
    kuw::tsd_fastcall(&impl_t::set_direct_keys_prio_static, impl_, &p);
}

void keyglow_t::set_direct_notes_prio(unsigned int priority)
{
    prio_pack_t p{priority};
    kuw::tsd_fastcall(&impl_t::set_direct_notes_prio_static, impl_, &p);
}

void keyglow_t::set_midi_prio(unsigned int priority)
{
    prio_pack_t p{priority};
    kuw::tsd_fastcall(&impl_t::set_midi_prio_static, impl_, &p);
}

void keyglow_t::set_enable_midi_for_color(unsigned int colour, bool enable)
{
    color_enable_pack_t p{colour, enable};
    kuw::tsd_fastcall(&impl_t::set_enable_midi_for_color_static, impl_, &p);
}

void keyglow_t::set_channel_color(unsigned int channel, unsigned int colour)
{
    channel_color_pack_t p{channel, colour};
    kuw::tsd_fastcall(&impl_t::set_channel_color_static, impl_, &p);
}

void keyglow_t::set_note_for_key(unsigned int key, unsigned int note, bool rederive)
{
    note_for_key_pack_t p{key, note, rederive};
    kuw::tsd_fastcall(&impl_t::set_note_for_key_static, impl_, &p);
}

void keyglow_t::set_enable_direct_keys_for_color(unsigned int colour, bool enable)
{
    color_enable_pack_t p{colour, enable};
    kuw::tsd_fastcall(&impl_t::set_enable_direct_keys_for_color_static, impl_, &p);
}

void keyglow_t::set_enable_direct_notes_for_color(unsigned int colour, bool enable)
{
    color_enable_pack_t p{colour, enable};
    kuw::tsd_fastcall(&impl_t::set_enable_direct_notes_for_color_static, impl_, &p);
}

void keyglow_t::set_key(unsigned int key, unsigned int colour)
{
    key_color_pack_t p{key, colour};
    kuw::tsd_fastcall(&impl_t::set_key_static, impl_, &p);
}

void keyglow_t::set_note(unsigned int note, unsigned int colour)
{
    note_color_pack_t p{note, colour};
    kuw::tsd_fastcall(&impl_t::set_note_static, impl_, &p);
}

} // namespace keyglow_plg
