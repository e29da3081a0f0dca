/*
 * Changes a set-up from a tree of document values, or from one value given with a dotted path.
 * Each change is made on a copy that replaces the caller's set-up only once the whole walk has
 * succeeded, so a thrown error leaves the set-up as it was. The walk reads the palette, then the
 * keyboard, then the other tables in document order, because later values are resolved against the
 * palette and checked against the key count. On its way down it keeps the dotted path of the field
 * at hand, which the errors carry with the file and line. A single field is wrapped in nested
 * tables and takes the same walk, so both ways in obey the same rules.
 */
#include "host/setup/setup_document.h"

#include "host/leds/gamma_table.h"
#include "host/leds/output_target.h"
#include "host/setup/colour_names.h"
#include "host/setup/note_name.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>

namespace kg_setup {

// A string marked from_text may stand for a number or a boolean, and the readers below convert it.
// A string without the mark is refused where a number or boolean is wanted: "30" in quotes in a
// document is no number, but the text 30 is.
doc_value_t doc_value_t::text(std::string_view text)
{
    doc_value_t v;
    v.kind = kind_t::string;
    v.string = std::string(text);
    v.from_text = true;
    return v;
}

// Each item gets the from_text mark through text(), so every item is converted and quoted in
// errors as a lone text would be.
doc_value_t doc_value_t::texts(const std::vector<std::string>& texts)
{
    doc_value_t v;
    v.kind = kind_t::array;
    for (const std::string& t : texts)
        v.items.push_back(text(t));
    return v;
}

// Members keep the order given and equal names are not merged; member() then finds the first of
// them.
doc_value_t doc_value_t::table(std::vector<std::pair<std::string, doc_value_t>> members)
{
    doc_value_t v;
    v.kind = kind_t::table;
    v.members = std::move(members);
    return v;
}

// A linear search that matches case exactly. The pointer points into this value, so it holds only
// while members is left unchanged.
const doc_value_t* doc_value_t::member(std::string_view name) const
{
    for (const auto& [key, value] : members)
        if (key == name)
            return &value;
    return nullptr;
}

// The quotes tell where a string came from: single for plain text, double for a string of a
// document. Arrays and tables are only named, which keeps an error to one short line.
std::string shown(const doc_value_t& value)
{
    using kind_t = doc_value_t::kind_t;
    switch (value.kind) {
    case kind_t::null:
        return "null";
    case kind_t::boolean:
        return value.boolean ? "true" : "false";
    case kind_t::integer:
        return std::to_string(value.integer);
    case kind_t::real: {
        // %g gives at most six significant digits, so 0.1234567 shows as 0.123457 and even a huge
        // value such as -1.23457e+308 fits the buffer.
        char text[32];
        std::snprintf(text, sizeof text, "%g", value.real);
        return text;
    }
    case kind_t::string:
        return value.from_text ? "'" + value.string + "'" : "\"" + value.string + "\"";
    case kind_t::array:
        return "an array";
    case kind_t::table:
        return "a table";
    }
    return "?";
}

namespace {

using kind_t = doc_value_t::kind_t;

// The schema's tables and the keys of those whose keys are names.
constexpr const char* tables[] = {"keyboard", "channels", "scale", "direct_keys", "sources", "palette", "leds"};
// The key lists serve the error texts and the hints of outside_a_table. What is accepted is
// decided by the name comparisons in reader_t, so a new key has to go into both.
constexpr const char* keyboard_keys[] = {"keys", "lowest", "transpose", "enable", "sustain", "notes"};
constexpr const char* source_keys[] = {"priority", "disabled"};
constexpr const char* leds_keys[] = {"outputs", "out_channel", "count", "per_key", "offset",     "reverse",
                                     "brightness", "fps",     "fade",  "gamma",   "strip", "color_order"};

// "a, b, c".
template <std::size_t n>
std::string listed(const char* const (&names)[n])
{
    std::string list;
    for (const char* name : names)
        list += (list.empty() ? "" : ", ") + std::string(name);
    return list;
}

template <std::size_t n>
bool among(const std::string& name, const char* const (&names)[n])
{
    for (const char* known : names)
        if (name == known)
            return true;
    return false;
}

// What a top-level key that is no table is told: the table it belongs in, when one has it.
std::string outside_a_table(const std::string& name)
{
    // No name stands in two of the three lists, so the order of these tests does not matter. A
    // top-level fps, for example, is sent to [leds].
    if (among(name, keyboard_keys))
        return "is not in a table: it belongs in [keyboard]";
    if (among(name, leds_keys))
        return "is not in a table: it belongs in [leds]";
    if (among(name, source_keys))
        return "is not in a table: it belongs in [sources.midi], [sources.scale] or [sources.keys]";
    return "is not in a table, and no table has such a key (tables: " + listed(tables) + ")";
}

// Walks a document into a setup, with the path of the field at hand for errors. (A table's
// members are named by references, not structured bindings, as the lambdas that use them
// capture them, which clang 14 does not allow of a binding.)
class reader_t {
public:
    // Keeps a reference to the set-up and a view of the file name, so both must outlive the
    // reader.
    reader_t(setup_t& setup, std::string_view file) : setup_(setup), file_(file) {}

    void document(const doc_value_t& doc, const std::vector<std::string>& skip)
    {
        expect_table(doc, "");
        // Colours by name or RGB go through the palette: the palette's entries come first; keys
        // are checked against the key count: the keyboard comes next.
        if (const doc_value_t* palette = doc.member("palette"))
            member("palette", *palette, [&](const doc_value_t& v) { palette_table(v); });
        if (const doc_value_t* keyboard = doc.member("keyboard"))
            member("keyboard", *keyboard, [&](const doc_value_t& v) { this->keyboard(v); });
        // The remaining tables are read in document order. Names in skip are passed over before
        // top_level sees them, so a table unknown here raises no error when it is listed there.
        for (const auto& entry : doc.members) {
                    const std::string& name = entry.first;
            const doc_value_t& value = entry.second;
            bool skipped = name == "palette" || name == "keyboard";
            for (const std::string& s : skip)
                skipped = skipped || name == s;
            if (skipped)
                continue;
            member(name, value, [&](const doc_value_t& v) { top_level(name, v); });
        }
        // Comes last because it needs the final key count and the finished maps.
        check_keys(doc.line);
    }

private:
    // ---- errors and paths

    [[noreturn]] void fail(const doc_value_t& value, const std::string& reason) const
    {
        // The path is copied into the error at the moment of failure, while it still names the
        // failing field.
        throw setup_error(path_, reason, std::string(file_), value.line);
    }

    [[noreturn]] void fail_must(const doc_value_t& value, const std::string& what) const
    {
        fail(value, "must be " + what + ", not " + shown(value));
    }

    // Runs f on value with name appended to the path.
    void member(const std::string& name, const doc_value_t& value, const std::function<void(const doc_value_t&)>& f)
    {
        // The old length is enough to undo the append: "leds" grows to "leds.outputs", then
        // "leds.outputs.0", and is cut back level by level. When f throws, the cut does not
        // happen; that does no harm, as the error has its own copy and apply_document drops the
        // reader.
        const std::size_t size = path_.size();
        path_ += path_.empty() ? name : "." + name;
        f(value);
        path_.resize(size);
    }

    // The argument what continues the words "a table", so a 5 given for the keyboard reads "must
    // be a table of keyboard settings, not 5".
    void expect_table(const doc_value_t& value, const char* what)
    {
        if (value.kind != kind_t::table)
            fail_must(value, std::string("a table") + what);
    }

    // ---- values

    std::int64_t integer(const doc_value_t& v, std::int64_t min, std::int64_t max)
    {
        // Built before the value is looked at, since each way to fail below reports the same
        // range.
        const std::string what = "a number from " + std::to_string(min) + " to " + std::to_string(max);
        std::int64_t n = 0;
        if (v.kind == kind_t::integer) {
            n = v.integer;
        } else if (v.kind == kind_t::real && v.real == std::floor(v.real) && std::abs(v.real) < 1e15) {
            // Only whole values get here: 30.0 counts as 30, while 30.5 is refused. NaN fails the
            // comparison with its own floor, and the 1e15 bound keeps out infinity and whatever
            // would overflow the conversion.
            n = std::int64_t(v.real);
        } else if (v.kind == kind_t::string && v.from_text) {
            std::string_view t = v.string;
            // from_chars takes a minus but no plus, so one plus is dropped: "+5" becomes "5". In
            // "+-5" it stays, which makes the parse fail instead of giving -5.
            if (t.starts_with('+') && t.size() > 1 && t[1] != '-')
                t.remove_prefix(1);
            // The end must be reached, so "12x" is refused rather than read as 12; a number too
            // large for 64 bits comes back as an error code.
            const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
            if (t.empty() || ec != std::errc() || end != t.data() + t.size())
                fail_must(v, what);
        } else {
            fail_must(v, what);
        }
        if (n < min || n > max)
            fail_must(v, what);
        return n;
    }

    // The bounds are unsigned, so a value that passed them is not negative and fits the cast.
    unsigned count(const doc_value_t& v, unsigned min, unsigned max) { return unsigned(integer(v, min, max)); }

    double real(const doc_value_t& v, double min, double max)
    {
        char what[96];
        std::snprintf(what, sizeof what, "a number from %g to %g", min, max);
        double x = 0;
        if (v.kind == kind_t::integer) {
            x = double(v.integer);
        } else if (v.kind == kind_t::real) {
            x = v.real;
        } else if (v.kind == kind_t::string && v.from_text) {
            // from_chars ignores the locale, so the decimal sign is a point whatever the host
            // program has set.
            const auto [end, ec] = std::from_chars(v.string.data(), v.string.data() + v.string.size(), x);
            if (v.string.empty() || ec != std::errc() || end != v.string.data() + v.string.size())
                fail_must(v, what);
        } else {
            fail_must(v, what);
        }
        // Written as a negated "inside" test so that NaN is refused: every comparison with NaN is
        // false, and a test for "below min or above max" would let it through.
        if (!(x >= min && x <= max))
            fail_must(v, what);
        return x;
    }

    // The words are matched in lower case only, and only for from_text strings. An integer 1 or a
    // quoted "true" from a document is refused, though the text 1 means true.
    bool boolean(const doc_value_t& v)
    {
        if (v.kind == kind_t::boolean)
            return v.boolean;
        if (v.kind == kind_t::string && v.from_text) {
            for (const char* t : {"true", "yes", "on", "1"})
                if (v.string == t)
                    return true;
            for (const char* t : {"false", "no", "off", "0"})
                if (v.string == t)
                    return false;
        }
        fail_must(v, "true or false");
    }

    // Returns a reference into v, not a copy, so it must not be kept longer than the value.
    const std::string& string(const doc_value_t& v)
    {
        if (v.kind != kind_t::string)
            fail_must(v, "a string");
        return v.string;
    }

    // The colours of an LED in their order: R, G and B, and W for an RGBW strip, each once,
    // as capitals ("GRB"), or "" for the chips' own; whether the count is the strip's is checked
    // when the strip is set up.
    std::string colour_order(const doc_value_t& v)
    {
        const std::string& text = string(v);
        if (text.empty())
            return text;
        // The length chooses the rules, not the strip set in the set-up: the strip key may come
        // later in the same table, or not at all. Four letters are parsed as for an RGBW strip,
        // anything else as for an RGB one.
        const kg_leds::strip_type_t like = text.size() == 4 ? kg_leds::strip_type_t::sk6812_rgbw
                                                            : kg_leds::strip_type_t::ws2812;
        try {
            return kg_leds::colour_order_name(kg_leds::parse_colour_order(text, like, ""));
        } catch (const std::invalid_argument&) {
            fail_must(v, "the letters R, G and B (and W for an RGBW strip) each once, as GRB");
        }
    }

    // An integer outside the MIDI range matches neither test and falls through to the error. A
    // real is refused even when whole, unlike in integer().
    unsigned note(const doc_value_t& v)
    {
        if (v.kind == kind_t::integer && v.integer >= 0 && v.integer <= max_midi_note)
            return unsigned(v.integer);
        if (v.kind == kind_t::string)
            if (const std::optional<unsigned> n = parse_note(v.string))
                return *n;
        fail_must(v, note_forms);
    }

    // An integer in range is taken as a code directly, 0 included; a string is looked up against
    // the set-up being built, with the palette entries of this document already in it. Null is
    // refused here, so callers that allow it test for it first.
    unsigned colour(const doc_value_t& v)
    {
        if (v.kind == kind_t::integer && v.integer >= 0 && v.integer <= max_code)
            return unsigned(v.integer);
        if (v.kind != kind_t::string)
            fail_must(v, colour_forms);
        try {
            return resolve_colour(setup_, v.string);
        } catch (const std::invalid_argument& e) {
            // For plain text the resolver's own message is used. For a document string the message
            // is built anew, so that the value appears in double quotes as shown() gives it.
            fail(v, v.from_text ? e.what() : "must be " + std::string(colour_forms) + ", not " + shown(v));
        }
    }

    // A table member's name as a number from min to max (a key, a channel, a code).
    unsigned numbered(const std::string& name, const doc_value_t& v, unsigned min, unsigned max, const char* what)
    {
        // The whole name must be digits: parsing into an unsigned refuses a minus, and the end
        // test refuses "1x". Leading zeros pass, so "01" is 1, which is why duplicates are looked
        // for by number and not by name. The value v only supplies the line for the error.
        unsigned n = 0;
        const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
        if (name.empty() || ec != std::errc() || end != name.data() + name.size() || n < min || n > max)
            fail(v, std::string("is not ") + what + " from " + std::to_string(min) + " to " + std::to_string(max));
        return n;
    }

    // The members of a table named so far, by the number they name: their name and line.
    using seen_t = std::map<unsigned, std::pair<std::string, unsigned>>;

    // Effects: refuses member name (value v) of a table when a member before it in seen named
    // the same number n ("c4" after "C4", "01" after "1"); what: what the number is.
    void once(seen_t& seen, unsigned n, const std::string& name, const doc_value_t& v, const char* what)
    {
        const auto [first, fresh] = seen.try_emplace(n, name, v.line);
        if (!fresh)
            fail(v, std::string("names the same ") + what + " as " + first->second.first +
                        (first->second.second ? " on line " + std::to_string(first->second.second) : std::string()));
    }

    // Returns: numbered(...), once in the table (see once).
    unsigned numbered_once(seen_t& seen, const std::string& name, const doc_value_t& v, unsigned min, unsigned max,
                           const char* what, const char* same)
    {
        // The range is checked first, so seen holds valid numbers only. The two texts differ by
        // the article: what is "a key" for the range error, same is "key" for the duplicate error.
        const unsigned n = numbered(name, v, min, max, what);
        once(seen, n, name, v, same);
        return n;
    }

    // ---- tables

    void top_level(const std::string& name, const doc_value_t& v)
    {
        // A known name goes to its reader whatever the kind of its value, and that reader refuses
        // what is not a table. Only unknown names reach the last two branches, where a plain value
        // gets a hint about its place and a table gets the list of known ones.
        if (name == "keyboard")
            keyboard(v);
        else if (name == "channels")
            channels(v);
        else if (name == "scale")
            scale(v);
        else if (name == "direct_keys")
            direct_keys(v);
        else if (name == "sources")
            sources_table(v);
        else if (name == "leds")
            leds(v);
        else if (v.kind != kind_t::table)
            fail(v, outside_a_table(name));
        else
            fail(v, "unknown table (known: " + listed(tables) + ")");
    }

    void keyboard(const doc_value_t& t)
    {
        expect_table(t, " of keyboard settings");
        // With keys read ahead of the loop, a document may put notes before keys: raising 61 keys
        // to 88 lets notes name key 70 in either order. Without a keys member the count already in
        // the set-up applies.
        if (const doc_value_t* keys = t.member("keys")) // before the notes of keys
            member("keys", *keys, [&](const doc_value_t& v) { setup_.keys = count(v, 1, max_keys); });
        for (const auto& entry : t.members) {
                    const std::string& name = entry.first;
            const doc_value_t& value = entry.second;
            member(name, value, [&](const doc_value_t& v) {
                // Already read above; returning here keeps it from ending in the unknown-key
                // error.
                if (name == "keys")
                    return;
                if (name == "lowest")
                    setup_.lowest_note = note(v);
                else if (name == "transpose")
                    setup_.transpose = int(integer(v, -max_transpose, max_transpose));
                else if (name == "enable")
                    setup_.enable = boolean(v);
                else if (name == "sustain")
                    setup_.sustain = boolean(v);
                else if (name == "notes")
                    key_notes(v);
                else
                    fail(v, "unknown key (known: " + listed(keyboard_keys) + ")");
            });
        }
    }

    // Merges into the map: keys not named keep their notes, and null removes the entry of a key.
    void key_notes(const doc_value_t& t)
    {
        expect_table(t, " of KEY = NOTE");
        seen_t seen;
        for (const auto& entry : t.members) {
                    const std::string& name = entry.first;
            const doc_value_t& value = entry.second;
            member(name, value, [&](const doc_value_t& v) {
                const unsigned key = numbered_once(seen, name, v, 1, setup_.keys, "a key", "key");
                if (v.kind == kind_t::null)
                    setup_.key_notes.erase(key);
                else
                    setup_.key_notes[key] = note(v);
            });
        }
    }

    void channels(const doc_value_t& t)
    {
        expect_table(t, " of CHANNEL = COLOUR");
        seen_t seen;
        for (const auto& entry : t.members) {
                    const std::string& name = entry.first;
            const doc_value_t& value = entry.second;
            member(name, value, [&](const doc_value_t& v) {
                // Channels count from 1 and index directly, so element 0 is not written here. The
                // right side of an assignment is evaluated first, so an entry with both a bad
                // channel and a bad colour is reported for its colour.
                setup_.channel_colour[numbered_once(seen, name, v, 1, channel_count, "a MIDI channel", "channel")] =
                    colour(v);
            });
        }
    }

    void scale(const doc_value_t& t)
    {
        expect_table(t, " of NOTE = COLOUR");
        seen_t seen;
        for (const auto& entry : t.members) {
                    const std::string& name = entry.first;
            const doc_value_t& value = entry.second;
            member(name, value, [&](const doc_value_t& v) {
                // The member's name is the note here, so an unreadable one is reported against the
                // name, before its colour is looked at.
                const std::optional<unsigned> n = parse_note(name);
                if (!n)
                    fail(v, std::string("is not ") + note_forms);
                once(seen, *n, name, v, "note");
                set_or_erase(setup_.scale, *n, v);
            });
        }
    }

    void direct_keys(const doc_value_t& t)
    {
        expect_table(t, " of KEY = COLOUR");
        seen_t seen;
        for (const auto& entry : t.members) {
                    const std::string& name = entry.first;
            const doc_value_t& value = entry.second;
            member(name, value, [&](const doc_value_t& v) {
                // The key number is checked against setup_.keys, which is why the keyboard has to
                // be read before this table.
                set_or_erase(setup_.direct_keys, numbered_once(seen, name, v, 1, setup_.keys, "a key", "key"), v);
            });
        }
    }

    // A direct note or key: null or colour 0 removes it.
    void set_or_erase(std::map<unsigned, unsigned>& map, unsigned at, const doc_value_t& v)
    {
        // A 0 is never stored, so the map holds only entries that show a colour.
        // setup_applier_t::apply_direct sends colour 0 for an entry that has left the map, so
        // removing it here also clears it on the agent.
        const unsigned code = v.kind == kind_t::null ? 0 : colour(v);
        if (code == 0)
            map.erase(at);
        else
            map[at] = code;
    }

    void sources_table(const doc_value_t& t)
    {
        expect_table(t, " of sources (midi, scale, keys)");
        for (const auto& entry : t.members) {
                    const std::string& name = entry.first;
            const doc_value_t& value = entry.second;
            member(name, value, [&](const doc_value_t& v) {
                // The return leaves the lambda at the first match; the error below is reached only
                // when no source has the name.
                for (const source_t s : sources)
                    if (name == source_name(s))
                        return source_table(setup_.of(s), v);
                fail(v, "unknown source (known: midi, scale, keys)");
            });
        }
    }

    void source_table(source_setup_t& source, const doc_value_t& t)
    {
        expect_table(t, " of source settings");
        for (const auto& entry : t.members) {
                    const std::string& name = entry.first;
            const doc_value_t& value = entry.second;
            member(name, value, [&](const doc_value_t& v) {
                if (name == "priority") {
                    source.priority = count(v, 1, max_priority);
                } else if (name == "disabled") {
                    if (v.kind != kind_t::array)
                        fail_must(v, "an array of colours");
                    // The list replaces the earlier one as a whole, unlike the maps, which are
                    // merged: an empty array disables nothing. Repeats collapse and 0 is dropped,
                    // so [2, 2, 0] gives just code 2.
                    std::set<unsigned> codes;
                    for (std::size_t i = 0; i < v.items.size(); ++i)
                        member(std::to_string(i), v.items[i], [&](const doc_value_t& item) { codes.insert(colour(item)); });
                    codes.erase(0);
                    source.disabled = std::move(codes);
                } else {
                    fail(v, "unknown key (known: " + listed(source_keys) + ")");
                }
            });
        }
    }

    void palette_table(const doc_value_t& t)
    {
        expect_table(t, " of CODE = \"#RRGGBB[/VELOCITY]\"");
        seen_t seen;
        for (const auto& entry : t.members) {
                    const std::string& name = entry.first;
            const doc_value_t& value = entry.second;
            member(name, value, [&](const doc_value_t& v) {
                // Codes start at 1, so a document cannot give code 0 a palette entry. Entries not
                // named keep their values.
                const unsigned code = numbered_once(seen, name, v, 1, max_code, "a colour code", "code");
                if (v.kind == kind_t::null) {
                    setup_.palette.erase(code);
                    return;
                }
                try {
                    setup_.palette[code] = parse_palette_entry(string(v));
                } catch (const std::invalid_argument& e) {
                    std::string reason = e.what();
                    // Cuts the message at its last ", not " and appends the value as shown()
                    // writes it. A message without those words is kept whole, since rfind then
                    // returns npos, and only gains the ending.
                    if (!v.from_text) // the entry's text as the document gives it
                        reason = reason.substr(0, reason.rfind(", not ")) + ", not " + shown(v);
                    fail(v, reason);
                }
            });
        }
    }

    void leds(const doc_value_t& t)
    {
        expect_table(t, " of LED settings");
        // Fields are written as they are read, so an error halfway leaves this set-up partly
        // changed; that is harmless only because the reader works on the copy made in
        // apply_document.
        leds_setup_t& leds = setup_.leds;
        for (const auto& entry : t.members) {
                    const std::string& name = entry.first;
            const doc_value_t& value = entry.second;
            member(name, value, [&](const doc_value_t& v) {
                if (name == "outputs") {
                    if (v.kind != kind_t::array)
                        fail_must(v, "an array of output targets");
                    if (v.items.size() > max_outputs)
                        fail(v, "holds more than " + std::to_string(max_outputs) + " outputs");
                    // Collected apart and moved in at the end, so the array replaces the earlier
                    // outputs instead of adding to them.
                    std::vector<kg_leds::output_target_t> outputs;
                    for (std::size_t i = 0; i < v.items.size(); ++i) {
                        member(std::to_string(i), v.items[i], [&](const doc_value_t& item) {
                            try {
                                outputs.push_back(kg_leds::parse_output_target(string(item), ""));
                            } catch (const std::invalid_argument& e) {
                                // Blanks at the start of the parser's message are cut, so that the
                                // reason begins with its first word.
                                std::string reason = e.what();
                                fail(item, reason.substr(reason.find_first_not_of(' ')));
                            }
                        });
                    }
                    leds.outputs = std::move(outputs);
                } else if (name == "out_channel") {
                    leds.out_channel = count(v, 1, channel_count);
                } else if (name == "count") {
                    leds.layout.leds = count(v, 0, max_leds);
                } else if (name == "per_key") {
                    leds.layout.leds_per_key = real(v, min_leds_per_key, max_leds_per_key);
                } else if (name == "offset") {
                    // Checked against the fixed maximum and not against count, which may be read
                    // later or be absent; the largest offset is one less than the largest number
                    // of LEDs.
                    leds.layout.offset = count(v, 0, max_leds - 1);
                } else if (name == "reverse") {
                    leds.layout.reverse = boolean(v);
                } else if (name == "brightness") {
                    leds.brightness = count(v, 0, max_brightness);
                } else if (name == "fps") {
                    leds.fps = count(v, 1, max_fps);
                } else if (name == "fade") {
                    leds.fade_ms = count(v, 0, max_fade_ms);
                } else if (name == "gamma") {
                    leds.gamma = real(v, kg_leds::min_gamma, kg_leds::max_gamma);
                } else if (name == "strip") {
                    const std::optional<kg_leds::strip_type_t> type = kg_leds::strip_type_named(string(v));
                    if (!type)
                        fail_must(v, kg_leds::strip_type_names());
                    leds.strip = *type;
                } else if (name == "color_order") {
                    leds.colour_order = colour_order(v);
                } else {
                    fail(v, "unknown key (known: " + listed(leds_keys) + ")");
                }
            });
        }
    }

    // Keys named in the key maps must be keys of the keyboard, whatever order set them in.
    void check_keys(unsigned line)
    {
        // The maps may hold entries from before this document, which numbered_once did not check
        // against the new count. Going from 88 keys to 61 with a direct key 80 in place is refused
        // as direct_keys.80. The maps are ordered, so testing the last key is enough; the line is
        // the document's, because the maps keep none.
        auto check = [&](const std::map<unsigned, unsigned>& map, const char* table) {
            if (!map.empty() && map.rbegin()->first > setup_.keys)
                throw setup_error(std::string(table) + "." + std::to_string(map.rbegin()->first),
                                  "is not a key from 1 to " + std::to_string(setup_.keys) +
                                      " (keyboard.keys is " + std::to_string(setup_.keys) + ")",
                                  std::string(file_), line);
        };
        check(setup_.key_notes, "keyboard.notes");
        check(setup_.direct_keys, "direct_keys");
    }

    setup_t& setup_;
    std::string_view file_;
    std::string path_;
};

} // namespace

void apply_document(setup_t& setup, const doc_value_t& document, std::string_view file,
                    const std::vector<std::string>& skip)
{
    // The walk changes the copy only. An error thrown by the reader skips the move below, so the
    // caller never sees half a document applied.
    setup_t changed = setup;
    reader_t(changed, file).document(document, skip);
    setup = std::move(changed);
}

void apply_field(setup_t& setup, std::string_view path, const doc_value_t& value)
{
    // "a.b.c" = v is the document {a: {b: {c: v}}}.
    doc_value_t doc = value;
    // Wraps from the innermost name outwards. For "leds.fps" and 30, the first round takes fps and
    // makes {fps: 30}, leaving "leds"; the second makes {leds: {fps: 30}} and leaves nothing. An
    // empty path makes no round, so the value itself must then be a whole document.
    std::string_view rest = path;
    while (!rest.empty()) {
        const std::size_t dot = rest.rfind('.');
        const std::string_view name = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
        doc = doc_value_t::table({{std::string(name), std::move(doc)}});
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(0, dot);
    }
    apply_document(setup, doc);
}

} // namespace kg_setup
