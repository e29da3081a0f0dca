// The file of an upload: one field of a multipart/form-data body, as a browser's form sends it.
//
// kg_serve::form_file finds, in a body whose Content-Type is multipart/form-data with its
// boundary, the part of the field named field, and returns its file name and bytes (views into
// the body). It reads the body as it is, without copying it; a body that does not parse as
// such is refused with why, in words for the client.
//
// Thread: pure functions, [any thread].
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kg_serve {

// A body that is not the form asked for; what() says why.
class form_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct form_file_t {
    std::string file_name;  // as the client named it (a title only, never a path)
    std::string_view bytes; // into the body
};

// Returns: the field's file. Throws form_error: not multipart/form-data, no boundary, no such
// field, a part without its end.
form_file_t form_file(std::string_view content_type, std::string_view body, std::string_view field);

} // namespace kg_serve
