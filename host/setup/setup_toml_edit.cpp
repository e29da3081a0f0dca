#include "host/setup/setup_toml_edit.h"

#include "host/setup/colour_names.h"
#include "host/setup/note_name.h"
#include "host/setup/setup_document.h"
#include "host/setup/setup_error.h"
#include "host/setup/setup_json.h"
#include "host/setup/setup_toml.h"
#include "host/setup/setup_toml_check.h"

// toml++ reads only what check_toml_text lets through (setup_toml_check.h): parse_toml checks
// every text before it is parsed here.
#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace kg_setup {
namespace {

using kind_t = doc_value_t::kind_t;

// Where a field is: its tables, then its key, each by the model's own name ({"keyboard",
// "keys"}, {"scale", "60"}: the note, however a file spells it).
using path_t = std::vector<std::string>;

// A field of a set-up.
struct field_t {
    std::string value;     // what the field is, to compare: a colour is its code and its RGB
    std::string text;      // its value as TOML writes it
    doc_value_t raw;       // its value as a document gives it to the model (codes, note numbers)
    bool implied = false;  // a palette entry of a code from 17 up without a velocity that a colour
                           // uses: written by name or RGB, that colour gives the entry again
    bool unused = false;   // such an entry that no colour uses: what a model keeps or not of it
                           // does not light anything
};
using fields_t = std::map<path_t, field_t>;

// The tables of a file that are the model's; the others ([play], [live]) are the caller's.
constexpr const char* model_tables[] = {"keyboard", "channels", "scale", "direct_keys", "sources", "palette", "leds"};

std::string toml_string(std::string_view text);

// The key of a note of the scale ("60"), as a file writes it: C4, or "C#4" in quotes.
std::string scale_key(const std::string& note)
{
    const std::string name = note_name(unsigned(std::stoul(note)));
    return name.find_first_of("#-") == std::string::npos ? name : toml_string(name);
}

// A TOML basic string.
std::string toml_string(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

doc_value_t integer_value(std::int64_t n)
{
    doc_value_t v;
    v.kind = kind_t::integer;
    v.integer = n;
    return v;
}

doc_value_t string_value(std::string text)
{
    doc_value_t v;
    v.kind = kind_t::string;
    v.string = std::move(text);
    return v;
}

doc_value_t boolean_value(bool b)
{
    doc_value_t v;
    v.kind = kind_t::boolean;
    v.boolean = b;
    return v;
}

// The fields of a set-up, by their path: every field of its JSON (setup_json.h), the one list
// of the schema, but the palette, which lists only the set-up's own entries here; colours and
// notes as files write them.
class fields_builder_t {
public:
    explicit fields_builder_t(const setup_t& setup) : setup_(setup) {}

    fields_t fields()
    {
        const nlohmann::json json = to_json(setup_);
        for (const auto& [name, value] : json.items())
            if (name != "palette")
                walk({name}, value);
        palette();
        return std::move(fields_);
    }

private:
    void walk(const path_t& path, const nlohmann::json& value)
    {
        if (value.is_object()) {
            for (const auto& [name, member] : value.items()) {
                path_t below = path;
                below.push_back(name);
                walk(below, member);
            }
        } else if (is_colour(path)) {
            const unsigned code = value.get<unsigned>();
            fields_[path] = {colour_value(code), colour_text(code), integer_value(code)};
        } else if (is_colour_list(path)) {
            field_t& field = fields_[path] = {"", "", doc_value_t()};
            field.raw.kind = kind_t::array;
            std::string text;
            for (const nlohmann::json& item : value) {
                const unsigned code = item.get<unsigned>();
                field.value += colour_value(code) + " ";
                text += (text.empty() ? "" : ", ") + colour_text(code);
                field.raw.items.push_back(integer_value(code));
                used_.insert(code);
            }
            field.text = "[" + text + "]";
        } else if (is_note(path)) {
            const unsigned note = value.get<unsigned>();
            fields_[path] = {std::to_string(note), toml_string(note_name(note)), integer_value(note)};
        } else {
            const std::string text = toml_text(value);
            fields_[path] = {text, text, document_value(value)};
        }
    }

    // The palette's entries, after every colour, to know the codes in use.
    void palette()
    {
        for (const source_t s : sources) {
            const std::set<unsigned> shown = codes_of(setup_, s);
            used_.insert(shown.begin(), shown.end());
        }
        for (const auto& [code, entry] : setup_.palette) {
            const std::string text = palette_entry_text(entry);
            field_t& field = fields_[{"palette", std::to_string(code)}] = {text, toml_string(text), string_value(text)};
            const bool own_code = code > kg_colour::distinct_colours && entry.velocity == 0;
            field.implied = own_code && used_.contains(code);
            field.unused = own_code && !used_.contains(code);
        }
    }

    static bool is_colour(const path_t& path)
    {
        return path.size() == 2 && (path[0] == "channels" || path[0] == "scale" || path[0] == "direct_keys");
    }
    static bool is_colour_list(const path_t& path)
    {
        return path.size() == 3 && path[0] == "sources" && path[2] == "disabled";
    }
    static bool is_note(const path_t& path)
    {
        return path.size() >= 2 && path[0] == "keyboard" && (path[1] == "lowest" || path[1] == "notes");
    }

    // A colour as it compares: its code and RGB.
    std::string colour_value(unsigned code) const
    {
        return code == 0 ? std::string("0") : std::to_string(code) + "=" + hex_rgb(colour_rgb(setup_, code));
    }

    // A colour as a file writes it: its name or #rrggbb in quotes, or its code.
    std::string colour_text(unsigned code) const
    {
        const std::string text = kg_setup::colour_text(setup_, code);
        return text[0] >= '0' && text[0] <= '9' ? text : toml_string(text);
    }

    // Any other JSON value (a number, a boolean, a string or an array of them) as TOML.
    static std::string toml_text(const nlohmann::json& value)
    {
        if (value.is_boolean())
            return value.get<bool>() ? "true" : "false";
        if (value.is_number_float()) {
            char digits[32];
            const auto end = std::to_chars(digits, digits + sizeof digits, value.get<double>()).ptr;
            std::string text(digits, end); // the shortest text that reads back as the same number
            return text.find_first_of(".e") == std::string::npos ? text + ".0" : text;
        }
        if (value.is_number())
            return value.dump();
        if (value.is_string())
            return toml_string(value.get<std::string>());
        std::string items;
        for (const nlohmann::json& item : value)
            items += (items.empty() ? "" : ", ") + toml_text(item);
        return "[" + items + "]";
    }

    static doc_value_t document_value(const nlohmann::json& value)
    {
        doc_value_t v;
        if (value.is_boolean()) {
            v = boolean_value(value.get<bool>());
        } else if (value.is_number_float()) {
            v.kind = kind_t::real;
            v.real = value.get<double>();
        } else if (value.is_number()) {
            v = integer_value(value.get<std::int64_t>());
        } else if (value.is_string()) {
            v = string_value(value.get<std::string>());
        } else {
            v.kind = kind_t::array;
            for (const nlohmann::json& item : value)
                v.items.push_back(document_value(item));
        }
        return v;
    }

    const setup_t& setup_;
    fields_t fields_;
    std::set<unsigned> used_; // the codes that a colour of the set-up shows or disables
};

fields_t fields_of(const setup_t& setup) { return fields_builder_t(setup).fields(); }

// The fields that light something: without the unused palette entries.
fields_t lighting(fields_t fields)
{
    std::erase_if(fields, [](const auto& entry) { return entry.second.unused; });
    return fields;
}

bool same(const field_t* a, const field_t* b) { return a == b || (a && b && a->value == b->value); }

const field_t* field_at(const fields_t& fields, const path_t& path)
{
    const auto it = fields.find(path);
    return it == fields.end() ? nullptr : &it->second;
}

// Returns: the set-up that document gives on the default set-up, from the model's tables.
setup_t set_up_of(const doc_value_t& document, const std::string& name)
{
    doc_value_t model = doc_value_t::table();
    model.line = document.line;
    for (const auto& [key, value] : document.members)
        if (std::find(std::begin(model_tables), std::end(model_tables), key) != std::end(model_tables))
            model.members.emplace_back(key, value);
    setup_t setup;
    apply_document(setup, model, name);
    return setup;
}

// Effects: sets the value at path in document (a table), making the tables on the way.
void put(doc_value_t& document, const path_t& path, doc_value_t value)
{
    doc_value_t* table = &document;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        auto it = std::find_if(table->members.begin(), table->members.end(),
                               [&](const auto& member) { return member.first == path[i]; });
        if (it == table->members.end()) {
            table->members.emplace_back(path[i], doc_value_t::table());
            it = table->members.end() - 1;
        }
        table = &it->second;
    }
    table->members.emplace_back(path.back(), std::move(value));
}

// How a table's members name what they stand for: by name, by a number (keys, channels,
// codes) or by a note.
enum class naming_t { name, number, note };

naming_t naming_of(const path_t& path, std::size_t depth)
{
    if (depth == 1 && path[0] == "scale")
        return naming_t::note;
    if (depth == 1 && (path[0] == "channels" || path[0] == "direct_keys" || path[0] == "palette"))
        return naming_t::number;
    if (depth == 2 && path[0] == "keyboard" && path[1] == "notes")
        return naming_t::number;
    return naming_t::name;
}

bool names(std::string_view member, const std::string& wanted, naming_t naming)
{
    if (naming == naming_t::note) {
        const std::optional<unsigned> note = parse_note(member);
        return note && std::to_string(*note) == wanted;
    }
    if (naming == naming_t::number) {
        unsigned n = 0;
        const auto [end, ec] = std::from_chars(member.data(), member.data() + member.size(), n);
        return !member.empty() && ec == std::errc() && end == member.data() + member.size() &&
               std::to_string(n) == wanted;
    }
    return member == wanted;
}

// A member of a table in toml++'s tree.
struct member_t {
    const toml::key* key = nullptr;
    const toml::node* node = nullptr;
};

// Edits of a text, applied at once: values replaced, members removed, members added after the
// last of their table or in new tables at the end.
class editor_t {
public:
    editor_t(std::string_view text, const toml::table& root)
        : text_(text), root_(root), newline_(text.find("\r\n") < text.find('\n') ? "\r\n" : "\n")
    {
    }

    // Returns: the members along path that the text has, from the top: all of them when it
    // has the field.
    std::vector<member_t> find(const path_t& path) const
    {
        std::vector<member_t> found;
        const toml::table* table = &root_;
        for (std::size_t i = 0; i < path.size() && table; ++i) {
            member_t member;
            for (const auto& [key, node] : *table)
                if (names(key.str(), path[i], naming_of(path, i)))
                    member = {&key, &node};
            if (!member.key)
                break;
            found.push_back(member);
            table = member.node->as_table();
        }
        return found;
    }

    bool has(const path_t& path) const { return find(path).size() == path.size(); }

    // Effects: removes the field at path, with its line (or its place in an inline table).
    void remove(const path_t& path)
    {
        const std::vector<member_t> found = find(path);
        if (found.size() != path.size())
            return;
        const member_t& member = found.back();
        const toml::table& parent = found.size() == 1 ? root_ : *found[found.size() - 2].node->as_table();
        std::size_t from = at(member.key->source().begin), to = at(member.node->source().end);
        if (parent.is_inline()) {
            std::size_t after = to;
            while (after < text_.size() && (text_[after] == ' ' || text_[after] == '\t'))
                ++after;
            std::size_t before = from;
            while (before > 0 && (text_[before - 1] == ' ' || text_[before - 1] == '\t'))
                --before;
            if (after < text_.size() && text_[after] == ',') {
                to = after + 1;
                while (to < text_.size() && (text_[to] == ' ' || text_[to] == '\t'))
                    ++to;
            } else if (before > 0 && text_[before - 1] == ',')
                from = before - 1;
        } else {
            from = line_start(from);
            to = line_end(to);
        }
        edits_.push_back({from, to - from, ""});
        removed_.insert(member.node);
    }

    // Effects: sets the field at path to text: in place, or as a new member.
    void set(const path_t& path, const std::string& text)
    {
        const std::vector<member_t> found = find(path);
        if (found.size() == path.size()) {
            const toml::source_region region = found.back().node->source();
            const std::size_t from = at(region.begin);
            edits_.push_back({from, at(region.end) - from, text});
            return;
        }
        const std::string key = path.size() == 2 && path[0] == "scale" ? scale_key(path[1]) : path.back();
        const std::string leaf = key + " = " + text;
        if (found.empty()) {
            append(path_t(path.begin(), path.end() - 1), leaf);
            return;
        }
        // The key below the deepest table that the text has, dotted.
        std::string line;
        for (std::size_t i = found.size(); i + 1 < path.size(); ++i)
            line += path[i] + ".";
        line += leaf;
        const member_t& table = found.back();
        const toml::table& members = *table.node->as_table();
        const member_t* last = nullptr;
        member_t candidate;
        for (const auto& [k, node] : members) {
            if (removed_.contains(&node) || (node.is_table() && !node.as_table()->is_inline()))
                continue;
            if (!last || at(node.source().end) > at(last->node->source().end)) {
                candidate = {&k, &node};
                last = &candidate;
            }
        }
        if (members.is_inline()) {
            if (last)
                edits_.push_back({at(last->node->source().end), 0, ", " + line});
            else
                edits_.push_back({text_.rfind('}', at(table.node->source().end)), 0, " " + line + " "});
        } else if (last) {
            // The line of the last member's key gives the indent and the dotted keys before it.
            const std::size_t key_at = at(last->key->source().begin);
            const std::size_t start = line_start(key_at);
            const std::string indent_and_dots(text_.substr(start, key_at - start));
            insert_line(line_end(at(last->node->source().end)), indent_and_dots + line);
        } else if (header_of(table)) {
            insert_line(line_end(at(table.node->source().begin) + 1), line);
        } else {
            append(path_t(path.begin(), path.end() - 1), leaf);
        }
    }

    // Returns: the text with every edit made.
    std::string result() const
    {
        std::vector<edit_t> edits = edits_;
        std::stable_sort(edits.begin(), edits.end(), [](const edit_t& a, const edit_t& b) { return a.at < b.at; });
        std::string out;
        std::size_t done = 0;
        for (const edit_t& e : edits) {
            if (e.at > done)
                out += text_.substr(done, e.at - done);
            out += e.inserted;
            done = std::max(done, e.at + e.removed);
        }
        out += text_.substr(std::min(done, text_.size()));
        for (const auto& [table, lines] : appended_) {
            if (!out.empty() && !out.ends_with('\n'))
                out += newline_;
            if (!out.empty())
                out += newline_;
            std::string name;
            for (const std::string& part : table)
                name += (name.empty() ? "" : ".") + part;
            out += "[" + name + "]" + newline_ + lines;
        }
        return out;
    }

private:
    struct edit_t {
        std::size_t at, removed;
        std::string inserted;
    };

    std::size_t at(const toml::source_position& position) const
    {
        return offset_of(text_, position.line, position.column);
    }

    std::size_t line_start(std::size_t at) const
    {
        const std::size_t newline = at == 0 ? std::string_view::npos : text_.rfind('\n', at - 1);
        return newline == std::string_view::npos ? 0 : newline + 1;
    }

    // Returns: where the line ends that holds the character before end (a region's end): past
    // its line break, or the end of the text.
    std::size_t line_end(std::size_t end) const
    {
        const std::size_t newline = text_.find('\n', end == 0 ? 0 : end - 1);
        return newline == std::string_view::npos ? text_.size() : newline + 1;
    }

    void insert_line(std::size_t at, const std::string& line)
    {
        const bool at_end_without_break = at == text_.size() && !text_.empty() && !text_.ends_with('\n');
        edits_.push_back({at, 0, (at_end_without_break ? newline_ : "") + line + newline_});
    }

    // Whether table is defined by a header of its own ([a.b]), not only named by the header of
    // a table inside it or by dotted keys: its region is the header, ending with its name.
    bool header_of(const member_t& table) const
    {
        const std::size_t begin = at(table.node->source().begin), end = at(table.node->source().end);
        if (begin >= text_.size() || text_[begin] != '[')
            return false;
        const std::size_t name_end = at(table.key->source().end);
        return name_end <= end &&
               text_.substr(name_end, end - name_end).find_first_not_of(" \t]") == std::string_view::npos;
    }

    void append(const path_t& table, const std::string& line)
    {
        for (auto& [name, lines] : appended_)
            if (name == table) {
                lines += line + newline_;
                return;
            }
        appended_.emplace_back(table, line + newline_);
    }

    std::string_view text_;
    const toml::table& root_;
    std::vector<edit_t> edits_;
    std::set<const toml::node*> removed_;
    std::vector<std::pair<path_t, std::string>> appended_;
    const std::string newline_; // the text's own line break, for the lines it gets
};

// Returns: the first lighting field in which text does not read as expected ("keyboard.keys");
// empty when it reads as expected; "" ... "the text" when it does not read as a set-up at all.
std::string misread_field(const std::string& text, const std::string& name, const fields_t& expected)
{
    fields_t read;
    try {
        read = lighting(fields_of(set_up_of(parse_toml(text, name), name)));
    } catch (const setup_error& e) {
        return e.what();
    }
    const fields_t wanted = lighting(expected);
    std::set<path_t> paths;
    for (const fields_t* fields : {&std::as_const(read), &wanted})
        for (const auto& [path, field] : *fields)
            paths.insert(path);
    for (const path_t& path : paths) {
        if (same(field_at(read, path), field_at(wanted, path)))
            continue;
        std::string dotted;
        for (const std::string& part : path)
            dotted += (dotted.empty() ? "" : ".") + part;
        return dotted;
    }
    return {};
}

} // namespace

std::string edited_toml(std::string_view text, const std::string& name, const setup_t& setup, const setup_t* since)
{
    const doc_value_t document = parse_toml(text, name); // checks the text for toml++
    const setup_t from_file = set_up_of(document, name);
    toml::table root;
    try {
        root = toml::parse(text, name);
    } catch (const toml::parse_error& e) { // parse_toml took it
        throw setup_error("", "not TOML: " + std::string(e.description()), name, unsigned(e.source().begin.line));
    }
    const fields_t target = fields_of(setup), file = fields_of(from_file);
    const fields_t base = since ? fields_of(*since) : file;

    // The fields to write: changed since base, and not as the file has them already.
    std::set<path_t> paths;
    for (const fields_t* fields : {&target, &base})
        for (const auto& [path, field] : *fields)
            paths.insert(path);
    std::vector<std::pair<path_t, const field_t*>> changes;
    doc_value_t removed = doc_value_t::table(), set = doc_value_t::table();
    for (const path_t& path : paths) {
        const field_t* wanted = field_at(target, path);
        if (same(wanted, field_at(base, path)) || same(wanted, field_at(file, path)))
            continue;
        changes.emplace_back(path, wanted);
        if (wanted)
            put(set, path, wanted->raw);
        else
            put(removed, path, doc_value_t());
    }
    if (changes.empty())
        return std::string(text);
    // What the text should read as: the entries that go removed first, while the keys they
    // name are keys of the keyboard still.
    setup_t expected = from_file;
    apply_document(expected, removed);
    apply_document(expected, set);

    // First without the palette entries that colours by name or RGB give again; with them when
    // the codes come out otherwise without them.
    std::string misread;
    for (const bool with_implied : {false, true}) {
        editor_t editor(text, root);
        for (const auto& [path, wanted] : changes)
            if (!wanted)
                editor.remove(path);
        for (const auto& [path, wanted] : changes)
            if (wanted && (with_implied || !wanted->implied || editor.has(path)))
                editor.set(path, wanted->text);
        std::string edited = editor.result();
        misread = misread_field(edited, name, fields_of(expected));
        if (misread.empty())
            return edited;
    }
    throw setup_error("", "cannot be changed in place: so written, it would not read as the set-up (" + misread + ")",
                      name);
}

std::string to_toml(const setup_t& setup) { return edited_toml("", "", setup); }

} // namespace kg_setup
