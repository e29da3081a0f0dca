/*
 * Reads a set-up file into a doc_value_t tree. The text is fetched under a size limit, checked,
 * parsed by toml++ and then rebuilt node by node without toml++ types. The check has to come
 * before the parse, because toml++ asserts on some malformed texts instead of reporting them.
 * Errors name the file, and from the check onwards also a line.
 */
#include "host/setup/setup_toml.h"

#include "host/setup/setup_toml_check.h"

// toml++ reads only what check_toml_text lets through (setup_toml_check.h).
#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace kg_setup {
namespace {

// Walks the toml++ tree recursively. The path grows on the way down (the first item of disabled
// under sources.midi is "sources.midi.disabled.0") and serves only to name the field in an error.
// The file name is held by reference, so the string must outlive the converter.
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
                // The root's path is empty, so a top-level key gets no leading dot.
                v.members.emplace_back(name, value(*item, path.empty() ? name : path + "." + name));
                // A member is reported at its key's line, which replaces the line value() took
                // from the node; array items keep their own.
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

} // namespace

namespace fs = std::filesystem;

std::string read_setup_text(const fs::path& path)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status))
        throw setup_error("", "cannot read it: no such file", path.string());
    // Tested before the file is opened, since opening a named pipe could block until something
    // writes to it.
    if (!fs::is_regular_file(status))
        throw setup_error("", "cannot read it: not a regular file", path.string());
    const std::uintmax_t size = fs::file_size(path, ec);
    // A size that cannot be found is no error yet, because the read below has a limit of its own.
    if (!ec && size > max_setup_file_size)
        throw setup_error("", "is larger than " + std::to_string(max_setup_file_size >> 10) + " KiB: no set-up file",
                          path.string());
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw setup_error("", std::string("cannot read it: ") + std::strerror(errno), path.string());
    std::string text;
    // Asks for one byte more than the limit, so that a file that grew after the size check still
    // shows: 1048577 bytes read means too large.
    text.resize(std::size_t(max_setup_file_size) + 1);
    in.read(text.data(), std::streamsize(text.size()));
    // A shorter file ends the read with the eof and fail bits set, which is the usual case, so
    // only bad() counts as an error.
    if (in.bad())
        throw setup_error("", "cannot read it", path.string());
    text.resize(std::size_t(in.gcount()));
    if (text.size() > max_setup_file_size)
        throw setup_error("", "is larger than " + std::to_string(max_setup_file_size >> 10) + " KiB: no set-up file",
                          path.string());
    return text;
}

doc_value_t parse_toml(std::string_view text, const std::string& name)
{
    check_toml_text(text, name);
    toml::table table;
    try {
        table = toml::parse(text, name);
    } catch (const toml::parse_error& e) {
        const toml::source_position at = e.source().begin;
        // toml++ gives a line and a column, but quoting_advice needs a byte offset, hence
        // offset_of. The advice is an empty string when it has nothing to suggest.
        throw setup_error("", "not TOML: " + std::string(e.description()) +
                                  quoting_advice(text, offset_of(text, at.line, at.column)),
                          name, unsigned(at.line));
    }
    return converter_t(name).value(table, "");
}

doc_value_t read_toml_file(const fs::path& path) { return parse_toml(read_setup_text(path), path.string()); }

} // namespace kg_setup
