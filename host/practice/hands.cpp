/*
 * Decides for each message of a piece whether it belongs to the right hand, the left hand or
 * neither. find_hands reduces the parts asked for, the track names or the notes themselves to two
 * selectors, and assign applies them to the messages in one pass, filling the roles and counting
 * note ons. parse_part makes from text the part_t values that a hand_request_t holds.
 * hands_summary reads a finished map together with the piece it was made from, because roles are
 * matched to messages by index.
 */
#include "host/practice/hands.h"

#include "host/setup/note_name.h"
#include "host/text/ascii_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <set>

namespace kg_practice {
namespace {

constexpr unsigned drum_channel = 9; // MIDI channel 10, from 0
// MIDI note numbers. suggest_split looks from two notes below a candidate to one above it, so
// these limits make it read counts 46 to 73, inside its table of 128.
constexpr unsigned lowest_split = 48, highest_split = 72, middle_c = 60;

// A note on with velocity 0 is a note off in MIDI, so 90 3C 00 does not count as a note played.
// The size test comes before the read of the third byte.
bool is_note_on(const kg_midi::timed_midi_t& m) { return (m.bytes[0] & 0xF0) == 0x90 && m.size >= 3 && m.bytes[2] != 0; }
// True for note ons and note offs alike, whatever the velocity, so that a split sends the end of a
// note to the same hand as its start.
bool is_note(const kg_midi::timed_midi_t& m)
{
    const unsigned kind = m.bytes[0] & 0xF0u;
    return (kind == 0x80 || kind == 0x90) && m.size >= 3;
}
unsigned channel_of(const kg_midi::timed_midi_t& m) { return m.bytes[0] & 0x0Fu; }

// The words of a name: its runs of letters and digits, lower case.
std::vector<std::string> words_of(const std::string& name)
{
    std::vector<std::string> words;
    std::string word;
    for (const char c : name) {
        // The cast matters: isalnum and tolower are undefined for negative values, which a plain
        // char can hold for bytes above 127 in a track name.
        if (std::isalnum(static_cast<unsigned char>(c))) {
            word += char(std::tolower(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    // A name that ends in a letter or digit has no separator after it to push its last word.
    if (!word.empty())
        words.push_back(word);
    return words;
}

// Whether name names a hand: one of words, the two letters of short ("rh"; also as "R.H."),
// or a last word of letter alone after another word ("Piano R").
bool names_hand(const std::string& name, std::initializer_list<const char*> words, const char* short_name,
                const char* letter)
{
    const std::vector<std::string> found = words_of(name);
    for (const std::string& w : found)
        for (const char* word : words)
            if (w == word)
                return true;
    // Joining the words lets "R.H." match: it splits into "r" and "h", which join to "rh". The
    // whole name must come to these letters, so "R.H. solo" does not match here.
    std::string letters;
    for (const std::string& w : found)
        letters += w;
    if (letters == short_name)
        return true;
    // "Piano R" passes, while "R" alone and "A R" do not: the word before the letter must be
    // longer than one character, which keeps initials from passing as a hand.
    return found.size() >= 2 && found.back() == letter && found[found.size() - 2].size() > 1;
}

// Callers that build lists cut the first six characters, "track ", from this label, so its opening
// word and space must keep that length.
std::string track_label(const kg_midi::midi_sequence_t& piece, unsigned track)
{
    std::string label = "track " + std::to_string(track + 1);
    if (track < piece.track_names.size() && !piece.track_names[track].empty())
        label += " '" + piece.track_names[track] + "'";
    return label;
}

std::string part_label(const kg_midi::midi_sequence_t& piece, const part_t& part)
{
    return part.kind == part_t::kind_t::channel ? "channel " + std::to_string(part.index + 1)
                                                : track_label(piece, part.index);
}

std::string tracks_list(const kg_midi::midi_sequence_t& piece)
{
    std::string list;
    for (unsigned t = 0; t < piece.track_names.size(); ++t)
        list += (list.empty() ? "" : ", ") + track_label(piece, t).substr(6);
    return list.empty() ? "none" : list;
}

unsigned track_of(const kg_midi::midi_sequence_t& piece, std::size_t i)
{
    // A message without an entry in message_tracks counts as part of the first track.
    return i < piece.message_tracks.size() ? piece.message_tracks[i] : 0;
}

// Which messages a hand takes: tracks, or one channel, or every message.
struct selector_t {
    std::vector<bool> tracks; // by track
    int channel = -1;         // a channel part, from 0
    bool all = false;

    // The three ways of selecting are tried in order: all overrides a channel, and a channel
    // overrides the track flags. A track beyond the flags is not taken.
    bool takes(unsigned track, unsigned channel_of_message) const
    {
        if (all)
            return true;
        if (channel >= 0)
            return unsigned(channel) == channel_of_message;
        return track < tracks.size() && tracks[track];
    }
    static selector_t of(const part_t& part, std::size_t track_count)
    {
        selector_t s;
        if (part.kind == part_t::kind_t::channel) {
            s.channel = int(part.index);
        } else {
            // Sized to hold the part's own index even when the piece lists fewer track names, so
            // the write below stays in range.
            s.tracks.assign(std::max<std::size_t>(track_count, part.index + 1), false);
            s.tracks[part.index] = true;
        }
        return s;
    }
};

// The roles of every message, the right hand taking what right takes and the left what left
// takes; what both take is split at split.
hand_map_t assign(const kg_midi::midi_sequence_t& piece, const selector_t* right, const selector_t* left,
                  std::optional<unsigned> split, bool drums_by_channel)
{
    hand_map_t map;
    // Starting from other means that the messages skipped in the loop, those on the drum channel,
    // already have their role.
    map.roles.resize(piece.messages.size(), role_t::other);
    for (std::size_t i = 0; i < piece.messages.size(); ++i) {
        const kg_midi::timed_midi_t& m = piece.messages[i];
        const unsigned channel = channel_of(m), track = track_of(piece, i);
        // Drum notes are skipped even if their track was selected, unless the caller says that a
        // part names the drum channel itself.
        if (channel == drum_channel && !drums_by_channel)
            continue;
        const bool r = right && right->takes(track, channel), l = left && left->takes(track, channel);
        role_t role = role_t::other;
        // A message both hands take is divided by pitch: with split 60, note 60 goes right and 59
        // left. Pedals and other non-notes have no pitch to divide by and go to neither. Middle C
        // stands in when no split is passed, as when a track and a channel given to the two hands
        // overlap.
        if (r && l)
            role = !is_note(m) ? role_t::other : m.bytes[1] >= split.value_or(middle_c) ? role_t::right : role_t::left;
        else if (r)
            role = role_t::right;
        else if (l)
            role = role_t::left;
        map.roles[i] = role;
        // The role is tested first because notes has two entries, and other, with value 2, would
        // index past them.
        if (role != role_t::other && is_note_on(m))
            ++map.notes[unsigned(role)];
    }
    return map;
}

// The tracks that play notes outside the drum channel, and their note numbers.
struct note_part_t {
    part_t part;
    std::vector<unsigned> notes;
};

std::vector<note_part_t> note_tracks(const kg_midi::midi_sequence_t& piece)
{
    std::vector<note_part_t> parts;
    // Maps a track to its position in parts, -1 while it has played no note. It grows below when a
    // message names a track beyond the listed names.
    std::vector<int> index_of(piece.track_names.size() + 1, -1);
    for (std::size_t i = 0; i < piece.messages.size(); ++i) {
        const kg_midi::timed_midi_t& m = piece.messages[i];
        if (!is_note_on(m) || channel_of(m) == drum_channel)
            continue;
        const unsigned track = track_of(piece, i);
        if (track >= index_of.size())
            index_of.resize(track + 1, -1);
        if (index_of[track] < 0) {
            index_of[track] = int(parts.size());
            parts.push_back({{part_t::kind_t::track, track}, {}});
        }
        parts[std::size_t(index_of[track])].notes.push_back(m.bytes[1]);
    }
    // Parts were added in the order of their first notes. Sorting by track makes the lists shown
    // to the user, and the choice between equal medians in find_hands, follow the file's track
    // order.
    std::sort(parts.begin(), parts.end(), [](const note_part_t& a, const note_part_t& b) {
        return a.part.index < b.part.index;
    });
    return parts;
}

// The result is in ascending channel order and holds just the channels with at least one note
// outside the drum channel, so its size is the number of channels that play.
std::vector<note_part_t> note_channels(const kg_midi::midi_sequence_t& piece)
{
    std::array<note_part_t, 16> by_channel;
    for (unsigned c = 0; c < 16; ++c)
        by_channel[c].part = {part_t::kind_t::channel, c};
    for (const kg_midi::timed_midi_t& m : piece.messages)
        if (is_note_on(m) && channel_of(m) != drum_channel)
            by_channel[channel_of(m)].notes.push_back(m.bytes[1]);
    std::vector<note_part_t> parts;
    for (note_part_t& p : by_channel)
        if (!p.notes.empty())
            parts.push_back(std::move(p));
    return parts;
}

// Takes a copy because nth_element reorders it. The notes must not be empty; the parts passed in
// hold at least one. For an even count the upper of the two middle notes is returned: 60 and 64
// give 64.
unsigned median(std::vector<unsigned> notes)
{
    std::nth_element(notes.begin(), notes.begin() + std::ptrdiff_t(notes.size() / 2), notes.end());
    return notes[notes.size() / 2];
}

std::string split_text(unsigned note) { return kg_setup::note_name(note); }

} // namespace

const char* hands_name(hands_t hands)
{
    switch (hands) {
    case hands_t::right:
        return "right";
    case hands_t::left:
        return "left";
    case hands_t::both:
        return "both";
    case hands_t::none:
        break;
    }
    return "none";
}

// Matches against hands_name, so what is printed and what is accepted cannot drift apart. The
// match is exact, case included.
std::optional<hands_t> parse_hands(const std::string& text, bool allow_none)
{
    for (const hands_t h : {hands_t::right, hands_t::left, hands_t::both, hands_t::none})
        if (text == hands_name(h) && (allow_none || h != hands_t::none))
            return h;
    return std::nullopt;
}

bool names_right_hand(const std::string& track_name)
{
    // A name that also says left is refused, so "Left and Right" belongs to neither hand. Bass is
    // missing from the exclusions here, as treble is in names_left_hand: an explicit hand
    // outweighs a clef word, and "Right bass" is a right-hand track.
    return names_hand(track_name, {"right", "rh", "treble"}, "rh", "r") && !names_hand(track_name, {"left", "lh"}, "lh", "l");
}

bool names_left_hand(const std::string& track_name)
{
    return names_hand(track_name, {"left", "lh", "bass"}, "lh", "l") && !names_hand(track_name, {"right", "rh"}, "rh", "r");
}

part_t parse_part(const std::string& text, const kg_midi::midi_sequence_t& piece)
{
    const std::size_t tracks = piece.track_names.size();
    auto number = [](std::string_view digits, unsigned& value) {
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
    };
    unsigned n = 0;
    // Numbers are tried before names, so "3" means the third track even if another track is called
    // "3". The whole text must be digits: "2nd" is not a number and goes on to the name search.
    // "0" is one, and is refused as out of range.
    if (number(text, n)) {
        if (n < 1 || n > tracks)
            throw part_error("no track " + text + ": the piece has " + std::to_string(tracks) + " (" +
                             tracks_list(piece) + ")");
        return {part_t::kind_t::track, n - 1};
    }
    const std::string low = kg_text::ascii_lower(text);
    for (const char* prefix : {"ch:", "channel:"}) {
        if (!low.starts_with(prefix))
            continue;
        // Once the prefix matches, a bad number is an error and does not fall through to the track
        // names. "ch:10" gives index 9.
        if (!number(std::string_view(text).substr(std::string_view(prefix).size()), n) || n < 1 || n > 16)
            throw part_error("'" + text + "': a channel is ch:N, N from 1 to 16");
        return {part_t::kind_t::channel, n - 1};
    }
    std::vector<unsigned> holding;
    for (unsigned t = 0; t < tracks; ++t) {
        const std::string name = kg_text::ascii_lower(piece.track_names[t]);
        // An exact name wins at once, even over earlier tracks that merely contain the text:
        // "piano" finds "Piano" although "Piano 2" came first. Among tracks of the same name the
        // first is returned.
        if (name == low)
            return {part_t::kind_t::track, t};
        // The guard is needed because find of an empty text succeeds in any string.
        if (!low.empty() && name.find(low) != std::string::npos)
            holding.push_back(t);
    }
    if (holding.size() == 1)
        return {part_t::kind_t::track, holding[0]};
    if (holding.empty())
        throw part_error("no track named '" + text + "' (the tracks: " + tracks_list(piece) +
                         "; a part is a track's number or name, or ch:N)");
    std::string list;
    for (unsigned t : holding)
        list += (list.empty() ? "" : ", ") + track_label(piece, t).substr(6);
    throw part_error("'" + text + "' names several tracks: " + list);
}

unsigned suggest_split(const kg_midi::midi_sequence_t& piece)
{
    std::array<unsigned, 128> count{};
    for (const kg_midi::timed_midi_t& m : piece.messages)
        if (is_note_on(m) && channel_of(m) != drum_channel)
            ++count[m.bytes[1]];
    unsigned best = middle_c, best_cost = ~0u;
    for (unsigned s = lowest_split; s <= highest_split; ++s) {
        // The cost of a split at s is the number of notes struck within two semitones on either
        // side of the cut: s - 2 and s - 1 would go left, s and s + 1 right.
        const unsigned cost = count[s - 2] + count[s - 1] + count[s] + count[s + 1];
        const auto distance = [](unsigned a) { return a > middle_c ? a - middle_c : middle_c - a; };
        // Ties go to the candidate nearer middle C, and at equal distance the lower one, met
        // first, stays. If note 60 is the sole note played, 59 to 62 each have it in their window;
        // of the free candidates 58 is two away and 63 three, so 58 is chosen.
        if (cost < best_cost || (cost == best_cost && distance(s) < distance(best))) {
            best = s;
            best_cost = cost;
        }
    }
    return best;
}

hand_map_t find_hands(const kg_midi::midi_sequence_t& piece, const hand_request_t& request)
{
    const std::size_t tracks = piece.track_names.size();
    // Each result of find_hands passes through here. The texts must begin with "hands: ", whose
    // seven characters are cut for the error. One hand without notes is accepted; both without is
    // an error.
    auto checked = [](hand_map_t map, const std::string& how) {
        if (map.notes[0] + map.notes[1] == 0)
            throw part_error("the hands (" + how.substr(7) + ") hold no notes to practise");
        map.how = how;
        return map;
    };

    // Parts given by the request end the search: names and medians are not consulted, and if one
    // hand is given, the other stays without notes.
    if (request.right || request.left) {
        std::optional<selector_t> right, left;
        if (request.right)
            right = selector_t::of(*request.right, tracks);
        if (request.left)
            left = selector_t::of(*request.left, tracks);
        const bool drums = (request.right && request.right->kind == part_t::kind_t::channel &&
                            request.right->index == drum_channel) ||
                           (request.left && request.left->kind == part_t::kind_t::channel &&
                            request.left->index == drum_channel);
        const bool shared = request.right && request.left && *request.right == *request.left;
        // A requested split note has an effect here just when both hands name the same part; for
        // different parts it is not used, and map.split stays empty.
        const std::optional<unsigned> split = shared ? std::optional(request.split.value_or(suggest_split(piece)))
                                                     : std::nullopt;
        hand_map_t map = assign(piece, right ? &*right : nullptr, left ? &*left : nullptr, split, drums);
        std::string how;
        if (shared) {
            how = "hands: " + part_label(piece, *request.right) + " split at " + split_text(*split);
            map.split = split;
        } else {
            if (request.right)
                how = "right hand " + part_label(piece, *request.right);
            if (request.left)
                how += std::string(how.empty() ? "" : ", ") + "left hand " + part_label(piece, *request.left);
            how = "hands: " + how;
        }
        return checked(std::move(map), how);
    }

    // Given to both hands, this selector sends each message outside the drum channel to the branch
    // of assign that divides by pitch.
    selector_t all;
    all.all = true;
    if (request.split) {
        hand_map_t map = assign(piece, &all, &all, request.split, false);
        map.split = request.split;
        return checked(std::move(map), "hands: every part split at " + split_text(*request.split));
    }

    const std::vector<note_part_t> parts = note_tracks(piece);
    if (parts.empty())
        throw part_error("the piece has no notes to practise (outside the drum channel)");

    selector_t right, left;
    right.tracks.assign(tracks, false);
    left.tracks.assign(tracks, false);
    std::string right_names, left_names;
    for (const note_part_t& p : parts) {
        // A track can lie beyond the listed names. Its name is then empty, which matches neither
        // hand, so the writes to the flags below stay in range.
        const std::string& name = p.part.index < tracks ? piece.track_names[p.part.index] : std::string();
        if (names_right_hand(name)) {
            right.tracks[p.part.index] = true;
            right_names += (right_names.empty() ? "'" : ", '") + name + "'";
        } else if (names_left_hand(name)) {
            left.tracks[p.part.index] = true;
            left_names += (left_names.empty() ? "'" : ", '") + name + "'";
        }
    }
    // Both hands must be found. One named track is not enough, and the search goes on to the pair
    // below. Several tracks may share a hand, and a third track named for neither keeps the role
    // other.
    if (!right_names.empty() && !left_names.empty())
        return checked(assign(piece, &right, &left, std::nullopt, false),
                       "hands: tracks " + right_names + " (right) and " + left_names + " (left)");

    std::vector<note_part_t> pair = parts;
    if (parts.size() == 1) {
        // A single track may still hold both hands on two channels. With one channel, or three and
        // more, the channels do not tell the hands apart, and the notes are split by pitch.
        pair = note_channels(piece);
        if (pair.size() != 2) {
            const unsigned split = suggest_split(piece);
            hand_map_t map = assign(piece, &all, &all, split, false);
            map.split = split;
            return checked(std::move(map), "hands: " + track_label(piece, parts[0].part.index) + " split at " +
                                               split_text(split) +
                                               " (as its notes suggest; --split NOTE to move it)");
        }
    }
    if (pair.size() == 2) {
        // Medians of 48 and 72 make the second part the right hand. Equal medians leave the first
        // part, the lower track or channel number, on the right.
        const bool first_higher = median(pair[0].notes) >= median(pair[1].notes);
        const part_t& high = first_higher ? pair[0].part : pair[1].part;
        const part_t& low = first_higher ? pair[1].part : pair[0].part;
        const selector_t r = selector_t::of(high, tracks), l = selector_t::of(low, tracks);
        return checked(assign(piece, &r, &l, std::nullopt, false),
                       "hands: " + part_label(piece, high) + " right and " + part_label(piece, low) +
                           " left, the higher one right (--right PART, --left PART to choose)");
    }
    // Three or more tracks with notes remain at this point, as one or two have returned above.
    std::string list;
    for (const note_part_t& p : parts)
        list += (list.empty() ? "" : ", ") + track_label(piece, p.part.index).substr(6);
    throw part_error("cannot tell the hands apart: " + std::to_string(parts.size()) +
                     " tracks play notes (" + list + ") and none is named for a hand; choose them with --right PART "
                     "and --left PART, or --split NOTE to split them all");
}

std::string hands_summary(const kg_midi::midi_sequence_t& piece, const hand_map_t& map)
{
    // Index 0 is the right hand and 1 the left, the values of role_t, so messages with role other
    // must be filtered out before indexing. The sets list each track or channel once, in ascending
    // order.
    std::set<unsigned> tracks[2], channels[2];
    for (std::size_t i = 0; i < piece.messages.size() && i < map.roles.size(); ++i)
        if (map.roles[i] != role_t::other && is_note_on(piece.messages[i])) {
            tracks[unsigned(map.roles[i])].insert(track_of(piece, i));
            channels[unsigned(map.roles[i])].insert(channel_of(piece.messages[i]));
        }
    const bool shared = std::any_of(tracks[0].begin(), tracks[0].end(), [&](unsigned t) { return tracks[1].count(t) != 0; });
    // When one track feeds both hands, its name would appear on both sides and tell nothing, so
    // channels are shown. With a split the note tells the hands apart, and tracks are kept.
    const bool by_channel = shared && !map.split;
    std::string parts[2];
    for (unsigned hand = 0; hand < 2; ++hand)
        for (const unsigned n : by_channel ? channels[hand] : tracks[hand]) {
            std::string part = by_channel ? "ch " + std::to_string(n + 1) : "track " + std::to_string(n + 1);
            if (!by_channel && n < piece.track_names.size() && !piece.track_names[n].empty())
                part = piece.track_names[n] + " (" + part + ")";
            parts[hand] += (parts[hand].empty() ? "" : " and ") + part;
        }
    // After a split the hands may still come from different tracks, if one lies wholly above the
    // note and another below. Then the texts differ, and each hand is listed with its side of the
    // split.
    if (map.split && parts[0] == parts[1] && !parts[0].empty())
        return parts[0] + " split at " + split_text(*map.split);
    std::string summary;
    for (unsigned hand = 0; hand < 2; ++hand) {
        std::string part = parts[hand].empty() ? "no notes" : parts[hand];
        if (map.split && !parts[hand].empty())
            part += (hand == 0 ? " from " : " below ") + split_text(*map.split);
        summary += std::string(hand == 0 ? "right: " : ", left: ") + part;
    }
    return summary;
}

} // namespace kg_practice
