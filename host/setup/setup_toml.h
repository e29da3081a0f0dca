// Set-up files: the set-up model in TOML, for a musician to keep a set-up in and load it with
// `keyglow-host play --config FILE` or `live --config FILE`; setup_toml_edit.h writes a set-up
// into one, setup_save.h saves it.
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

// Returns: the text of the set-up file at path. Throws setup_error when it cannot be read or is
// too large.
std::string read_setup_text(const std::filesystem::path& path);

// Returns: the document of the file at path. Throws setup_error when it cannot be read, is too
// large or is not TOML.
doc_value_t read_toml_file(const std::filesystem::path& path);

} // namespace kg_setup
