// The access token of `keyglow-host serve`, kept in the service's state folder.
//
// The token is made once, at the first start, and kept in a file of its own ("token") that
// only the service's user may read (mode 0600, created so, never widened later); every later
// start, and `serve --show-address`, reads it from there. A token file that others may read is
// refused rather than used. The token is never logged: it is only ever written into that file,
// into the addresses printed on a terminal, and into the QR code.
//
// Thread: set-up code, the [consumer thread]; reads and writes a file, throws token_error.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace kg_serve {

class token_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Returns: the token kept in folder's token file, made (random_token) and kept there when the
// file does not exist yet. Throws token_error: the file cannot be read or made, holds no token,
// or may be read by others than its owner.
std::string keep_token(const std::filesystem::path& folder);

// Returns: the token kept in folder's token file. Throws token_error as keep_token, and when
// there is no such file.
std::string read_token(const std::filesystem::path& folder);

} // namespace kg_serve
