#include "host/setup/setup_toml.h"

#include "host/colour/palette.h"
#include "host/setup/colour_names.h"
#include "host/setup/note_name.h"
#include "host/setup/setup_toml_check.h"

// toml++ reads only what check_toml_text lets through (setup_toml_check.h).
#include <toml++/toml.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kg_setup {
namespace {

namespace fs = std::filesystem;

// The tables of a file that are the model's; save_toml keeps the others.
constexpr const char* model_tables[] = {"keyboard", "channels", "scale", "direct_keys", "sources", "palette", "leds"};

class converter_t {
public:
    explicit converter_t(const std::string& name) : name_(name) {}

    doc_value_t value(const toml::node& node, const std::string& path)
    {
        using kind_t = doc_value_t::kind_t;
        doc_value_t v;
        v.line = unsigned(node.source().begin.line);
        switch (node.type()) {
        case toml::node_type::table: {
            v.kind = kind_t::table;
            // In the order of the file (toml++ keeps a table's keys sorted), so that the first
            // bad field, or a colour's new code, is the file's first.
            std::vector<std::pair<const toml::key*, const toml::node*>> members;
            for (const auto& [key, item] : *node.as_table())
                members.emplace_back(&key, &item);
            std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
                const toml::source_position x = a.first->source().begin, y = b.first->source().begin;
                return x.line != y.line ? x.line < y.line : x.column < y.column;
            });
            for (const auto& [key, item] : members) {
                const std::string name(key->str());
                v.members.emplace_back(name, value(*item, path.empty() ? name : path + "." + name));
                v.members.back().second.line = unsigned(key->source().begin.line);
            }
            break;
        }
        case toml::node_type::array: {
            v.kind = kind_t::array;
            std::size_t i = 0;
            for (const toml::node& item : *node.as_array())
                v.items.push_back(value(item, path + "." + std::to_string(i++)));
            break;
        }
        case toml::node_type::string:
            v.kind = kind_t::string;
            v.string = std::string(node.as_string()->get());
            break;
        case toml::node_type::integer:
            v.kind = kind_t::integer;
            v.integer = node.as_integer()->get();
            break;
        case toml::node_type::floating_point:
            v.kind = kind_t::real;
            v.real = node.as_floating_point()->get();
            break;
        case toml::node_type::boolean:
            v.kind = kind_t::boolean;
            v.boolean = node.as_boolean()->get();
            break;
        default: // dates and times
            throw setup_error(path, "must not be a date or a time", name_, v.line);
        }
        return v;
    }

private:
    const std::string& name_;
};

// ---- writing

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

std::string colour_value(const setup_t& setup, unsigned code)
{
    const std::string text = colour_text(setup, code);
    return text[0] >= '0' && text[0] <= '9' ? text : toml_string(text);
}

std::string note_key(unsigned note)
{
    const std::string name = note_name(note);
    return name.find_first_of("#-") == std::string::npos ? name : toml_string(name);
}

class toml_writer_t {
public:
    explicit toml_writer_t(const setup_t& setup) : setup_(setup) {}

    std::string text()
    {
        const setup_t defaults;
        keyboard(defaults);
        channels(defaults);
        if (!setup_.scale.empty()) {
            table("scale");
            for (const auto& [note, code] : setup_.scale)
                line(note_key(note), colour_value(setup_, code));
        }
        if (!setup_.direct_keys.empty()) {
            table("direct_keys");
            for (const auto& [key, code] : setup_.direct_keys)
                line(std::to_string(key), colour_value(setup_, code));
        }
        for (const source_t s : sources) {
            const source_setup_t& source = setup_.of(s);
            if (source == defaults.of(s))
                continue;
            table(std::string("sources.") + source_name(s));
            if (source.priority != defaults.of(s).priority)
                line("priority", std::to_string(source.priority));
            if (source.disabled != defaults.of(s).disabled) {
                std::string list;
                for (const unsigned code : source.disabled)
                    list += (list.empty() ? "" : ", ") + colour_value(setup_, code);
                line("disabled", "[" + list + "]");
            }
        }
        palette();
        leds(defaults.leds);
        return out_.str();
    }

private:
    void table(const std::string& name) { out_ << (out_.tellp() > 0 ? "\n" : "") << "[" << name << "]\n"; }
    void line(const std::string& key, const std::string& value) { out_ << key << " = " << value << "\n"; }

    void keyboard(const setup_t& defaults)
    {
        if (setup_.keys == defaults.keys && setup_.lowest_note == defaults.lowest_note &&
            setup_.transpose == defaults.transpose && setup_.enable == defaults.enable &&
            setup_.sustain == defaults.sustain && setup_.key_notes.empty())
            return;
        table("keyboard");
        if (setup_.keys != defaults.keys)
            line("keys", std::to_string(setup_.keys));
        if (setup_.lowest_note != defaults.lowest_note)
            line("lowest", toml_string(note_name(setup_.lowest_note)));
        if (setup_.transpose != defaults.transpose)
            line("transpose", std::to_string(setup_.transpose));
        if (setup_.enable != defaults.enable)
            line("enable", setup_.enable ? "true" : "false");
        if (setup_.sustain != defaults.sustain)
            line("sustain", setup_.sustain ? "true" : "false");
        if (!setup_.key_notes.empty()) {
            std::string entries;
            for (const auto& [key, note] : setup_.key_notes)
                entries += (entries.empty() ? "" : ", ") + std::to_string(key) + " = " + toml_string(note_name(note));
            line("notes", "{ " + entries + " }");
        }
    }

    void channels(const setup_t& defaults)
    {
        bool any = false;
        for (unsigned channel = 1; channel <= channel_count; ++channel) {
            if (setup_.channel_colour[channel] == defaults.channel_colour[channel])
                continue;
            if (!any)
                table("channels");
            any = true;
            line(std::to_string(channel), colour_value(setup_, setup_.channel_colour[channel]));
        }
    }

    void palette()
    {
        const kg_colour::palette_t& standard = kg_colour::default_palette();
        const kg_colour::palette_t mine = palette_of(setup_);
        bool any = false;
        for (const auto& [code, entry] : setup_.palette) {
            if (mine.colour[code] == standard.colour[code] && mine.velocity[code] == standard.velocity[code])
                continue;
            if (!any)
                table("palette");
            any = true;
            line(std::to_string(code), toml_string(palette_entry_text(entry)));
        }
    }

    void leds(const leds_setup_t& defaults)
    {
        const leds_setup_t& leds = setup_.leds;
        if (leds == defaults)
            return;
        table("leds");
        if (leds.outputs != defaults.outputs) {
            std::string list;
            for (const kg_leds::output_target_t& target : leds.outputs)
                list += (list.empty() ? "" : ", ") + toml_string(target.text);
            line("outputs", "[" + list + "]");
        }
        if (leds.out_channel != defaults.out_channel)
            line("out_channel", std::to_string(leds.out_channel));
        if (leds.layout.leds != defaults.layout.leds)
            line("count", std::to_string(leds.layout.leds));
        if (leds.layout.leds_per_key != defaults.layout.leds_per_key) {
            char number[32];
            const auto end = std::to_chars(number, number + sizeof number, leds.layout.leds_per_key).ptr;
            std::string text(number, end); // the shortest text that reads back as the same number
            if (text.find_first_of(".e") == std::string::npos)
                text += ".0";
            line("per_key", text);
        }
        if (leds.layout.offset != defaults.layout.offset)
            line("offset", std::to_string(leds.layout.offset));
        if (leds.layout.reverse != defaults.layout.reverse)
            line("reverse", leds.layout.reverse ? "true" : "false");
        if (leds.brightness != defaults.brightness)
            line("brightness", std::to_string(leds.brightness));
        if (leds.fps != defaults.fps)
            line("fps", std::to_string(leds.fps));
        if (leds.fade_ms != defaults.fade_ms)
            line("fade", std::to_string(leds.fade_ms));
    }

    const setup_t& setup_;
    std::ostringstream out_;
};

std::string read_text(const fs::path& path)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status))
        throw setup_error("", "cannot read it: no such file", path.string());
    if (!fs::is_regular_file(status))
        throw setup_error("", "cannot read it: not a regular file", path.string());
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > max_setup_file_size)
        throw setup_error("", "is larger than " + std::to_string(max_setup_file_size >> 10) + " KiB: no set-up file",
                          path.string());
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw setup_error("", std::string("cannot read it: ") + std::strerror(errno), path.string());
    std::string text;
    text.resize(std::size_t(max_setup_file_size) + 1);
    in.read(text.data(), std::streamsize(text.size()));
    if (in.bad())
        throw setup_error("", "cannot read it", path.string());
    text.resize(std::size_t(in.gcount()));
    if (text.size() > max_setup_file_size)
        throw setup_error("", "is larger than " + std::to_string(max_setup_file_size >> 10) + " KiB: no set-up file",
                          path.string());
    return text;
}

// The tables of the file at path that are not the model's, as TOML text; empty without a file.
std::string foreign_tables(const fs::path& path)
{
    std::error_code ec;
    if (!fs::exists(path, ec))
        return {};
    toml::table table;
    try {
        table = toml::parse(read_text(path), path.string());
    } catch (const toml::parse_error& e) {
        throw setup_error("", "is not TOML, so it is not replaced: " + std::string(e.description()), path.string(),
                          unsigned(e.source().begin.line));
    }
    for (const char* name : model_tables)
        table.erase(name);
    if (table.empty())
        return {};
    std::ostringstream out;
    out << table << "\n";
    return out.str();
}

} // namespace

doc_value_t parse_toml(std::string_view text, const std::string& name)
{
    check_toml_text(text, name);
    toml::table table;
    try {
        table = toml::parse(text, name);
    } catch (const toml::parse_error& e) {
        const toml::source_position at = e.source().begin;
        throw setup_error("", "not TOML: " + std::string(e.description()) +
                                  quoting_advice(text, offset_of(text, at.line, at.column)),
                          name, unsigned(at.line));
    }
    return converter_t(name).value(table, "");
}

doc_value_t read_toml_file(const fs::path& path) { return parse_toml(read_text(path), path.string()); }

std::string to_toml(const setup_t& setup) { return toml_writer_t(setup).text(); }

void save_toml(const setup_t& setup, const fs::path& given)
{
    std::error_code ec;
    // A link is followed: the file it names is replaced, not the link.
    const fs::path path = fs::is_symlink(given, ec) ? fs::weakly_canonical(given, ec) : given;
    const std::string name = given.string();
    std::string text = "# keyglow set-up, written by keyglow-host\n\n" + to_toml(setup);
    const std::string others = foreign_tables(path);
    if (!others.empty())
        text += "\n" + others;

    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throw setup_error("", std::string("cannot write it: ") + std::strerror(errno), name);
    bool ok = true;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? std::size_t(n) : 0;
    }
    int error = ok ? 0 : errno;
    // The permissions of the file replaced, or those a new file gets.
    struct stat old {};
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    if (ok && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)) {
        ok = false;
        error = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        throw setup_error("", std::string("cannot write it: ") + std::strerror(error ? error : EIO), name);
    }
}

} // namespace kg_setup
