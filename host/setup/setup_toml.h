// Set-up files: the set-up model in TOML, for a musician to keep a set-up in and load it with
// `keyglow-host play --config FILE` or `live --config FILE`.
//
// The tables and keys are those of the document schema (setup_document.h); examples/setup.toml
// is a commented example of every one. A file may also hold tables that are not the model's,
// the options of one subcommand ([play], [live]); the loader hands them to the caller. Unknown
// keys, wrong types and values out of range are errors that name the file, the line and the key.
// Set-up code: [any thread], throws.
#pragma once

#include "host/setup/setup.h"
#include "host/setup/setup_document.h"
#include "host/setup/setup_error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace kg_setup {

// Files larger than this are refused: a set-up is a page of text.
inline constexpr std::uintmax_t max_setup_file_size = 1u << 20;

// Returns: the document in TOML text; name stands for the file in errors. Throws setup_error
// (with the line) when text is not TOML.
doc_value_t parse_toml(std::string_view text, const std::string& name);

// Returns: the document of the file at path. Throws setup_error when it cannot be read, is too
// large or is not TOML.
doc_value_t read_toml_file(const std::filesystem::path& path);

// Returns: setup as TOML text: every field that differs from the default set-up, colours by
// name or #rrggbb and notes by name where they have one (colour_names.h, note_name.h).
std::string to_toml(const setup_t& setup);

// Effects: writes to_toml(setup) to the file at path, through a new file in the same folder
// that then replaces it, so a failed save leaves the old file as it was. The tables of an
// existing file at path that are not the model's ([play], [live]) are kept; its comments are
// not. Throws setup_error naming path when the file cannot be written.
void save_toml(const setup_t& setup, const std::filesystem::path& path);

} // namespace kg_setup
