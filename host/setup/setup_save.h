// Saving a set-up into the user's set-up file: only the values that changed, in the user's own
// text, by the user's right to write it, keeping the file's owner and mode.
//
// save_toml edits the file's text in place (setup_toml_edit.h): comments, order, spellings and
// the tables of the subcommands stay as they are. It refuses a file that the user could not
// write: the real user's right by the file's mode and owner (access(2)); run as root, a file
// whose mode gives no one the right to write. The new text goes to a new file in the same
// folder, with the old file's owner, group and mode, which then replaces the old one, so that
// a failed save leaves it as it was; a link is followed, and the file it names replaced.
// Set-up code: [any thread], throws.
#pragma once

#include "host/setup/setup.h"

#include <filesystem>

namespace kg_setup {

// Effects: writes into the set-up file at path the fields in which setup differs from since
// (the set-up when the file was read, or last saved), or, without since, from what the file
// says; a file that does not exist is created with every field that differs from the default
// set-up. A save that changes nothing writes nothing. Throws setup_error naming path when the
// file cannot be read, is not a set-up file, may not or cannot be written, or cannot keep its
// owner.
void save_toml(const setup_t& setup, const std::filesystem::path& path, const setup_t* since = nullptr);

} // namespace kg_setup
