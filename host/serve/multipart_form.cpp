/*
 * Walks a form's body from delimiter to delimiter until it meets the part whose
 * Content-Disposition names the wanted field. The boundary comes from the Content-Type through the
 * same parameter reader that later takes the field and file names out of each part's head. Nothing
 * is kept between calls, and the returned bytes are a view that lasts only as long as the caller's
 * body.
 */
#include "host/serve/multipart_form.h"

#include "host/text/ascii_text.h"

#include <algorithm>

namespace kg_serve {
namespace {

using kg_text::ascii_lower;
using kg_text::trimmed;

// HTTP's white space, around a header's value and its parameters.
constexpr std::string_view blanks = " \t";

// Returns: the value of parameter name (lower case) in a header value's "; name=value" list,
// quotes taken off; none when it has none.
std::optional<std::string> parameter(std::string_view value, std::string_view name)
{
    std::size_t at = value.find(';');
    while (at != std::string_view::npos) {
        const std::size_t next = value.find(';', at + 1);
        // The text before the first ';' is the type itself and is never taken for a parameter.
        // With no further ';' the item runs to the end of the value.
        const std::string_view item =
            trimmed(value.substr(at + 1, next == std::string_view::npos ? next : next - at - 1), blanks);
        // Only the first '=' separates, so boundary=a=b gives "a=b".
        const std::size_t eq = item.find('=');
        if (eq != std::string_view::npos && ascii_lower(trimmed(item.substr(0, eq), blanks)) == name) {
            std::string_view v = trimmed(item.substr(eq + 1), blanks);
            // The size test keeps a lone quote from making size() - 2 wrap round.
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
                v = v.substr(1, v.size() - 2);
            return std::string(v);
        }
        at = next;
    }
    return std::nullopt;
}

} // namespace

form_file_t form_file(std::string_view content_type, std::string_view body, std::string_view field)
{
    if (ascii_lower(trimmed(content_type.substr(0, content_type.find(';')), blanks)) != "multipart/form-data")
        throw form_error("an upload is multipart/form-data, as a form sends it");
    const std::optional<std::string> boundary = parameter(content_type, "boundary");
    // 70 characters is the longest boundary the multipart format allows; an empty one would make
    // every "--" after a line break a delimiter.
    if (!boundary || boundary->empty() || boundary->size() > 70)
        throw form_error("the multipart/form-data body has no boundary");
    const std::string delimiter = "--" + *boundary;
    std::size_t at = body.starts_with(delimiter) ? 0 : body.find("\r\n" + delimiter);
    if (at == std::string_view::npos)
        throw form_error("the multipart/form-data body has no part");
    at = at == 0 ? delimiter.size() : at + 2 + delimiter.size();
    // A line break after the delimiter opens another part. The closing delimiter has "--" there
    // instead, which ends the loop and leads to the missing field's error.
    while (body.substr(at, 2) == "\r\n") {
        const std::size_t head_end = body.find("\r\n\r\n", at);
        if (head_end == std::string_view::npos)
            throw form_error("a part of the multipart/form-data body has no end to its head");
        const std::string_view head = body.substr(at + 2, head_end - at - 2);
        const std::size_t data = head_end + 4;
        // The line break before a delimiter belongs to the delimiter, not to the data. Searching
        // from data itself lets an empty file match at once, with end == data and no bytes.
        const std::size_t end = body.find("\r\n" + delimiter, data);
        if (end == std::string_view::npos)
            throw form_error("a part of the multipart/form-data body has no end");
        std::optional<std::string> name, file_name;
        for (std::size_t line = 0; line <= head.size();) {
            // The last header line has no line break, so find's npos is cut to head.size(); line
            // then becomes size + 2 and the loop ends.
            const std::size_t eol = std::min(head.find("\r\n", line), head.size());
            const std::string_view header = head.substr(line, eol - line);
            if (const std::size_t colon = header.find(':');
                colon != std::string_view::npos &&
                ascii_lower(trimmed(header.substr(0, colon), blanks)) == "content-disposition") {
                const std::string_view value = header.substr(colon + 1);
                name = parameter(value, "name");
                file_name = parameter(value, "filename");
            }
            line = eol + 2;
        }
        // A part without a name holds no value here and equals no field, so it is passed over. The
        // first match wins.
        if (name == field)
            return {file_name.value_or(""), body.substr(data, end - data)};
        at = end + 2 + delimiter.size();
    }
    throw form_error("the upload has no field '" + std::string(field) + "'");
}

} // namespace kg_serve
