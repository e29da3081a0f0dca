// Set-up files edited in place: the values of a set-up written into a file's own text.
//
// edited_toml compares two set-ups field by field (every field of setup_document.h: a key of
// the keyboard, a channel's colour, a note of the scale, a palette entry, ...) and writes into
// the text the fields that differ, each where toml++'s source regions say its value is: a value
// is replaced by its new text, an entry that is gone (a note of the scale, a key's note) loses
// its line, and a new key goes after the last key of its table (a new table at the end of the
// text). Everything else stays byte for byte: comments, blank lines, the order of the keys,
// how the file spells notes and colours, the tables that are not the model's ([play], [live]).
// A changed value is written as to_toml writes it: a note by its name (C#4), a colour by its
// name or #rrggbb where one gives the same code, else by its code.
//
// The text it returns is read back before it is returned: it must give the set-up that the
// text gave with the changed fields set as in setup (a colour by the same code, a palette entry
// alike), else it throws rather than return a text that would read otherwise.
// Pure functions, [any thread].
#pragma once

#include "host/setup/setup.h"

#include <string>
#include <string_view>

namespace kg_setup {

// Returns: text (a set-up file's, or "" for none; name stands for it in errors) with the fields
// in which setup differs from since written in place, where the text does not say as setup
// does already; without since, every field in which setup differs from the set-up the text
// gives (on the default set-up), so that the result reads as setup. Throws setup_error when
// text is not a set-up file, or when the edited text would not read as it should.
std::string edited_toml(std::string_view text, const std::string& name, const setup_t& setup,
                        const setup_t* since = nullptr);

// Returns: setup as the text of a new set-up file: every field that differs from the default
// set-up, table by table (edited_toml of no text).
std::string to_toml(const setup_t& setup);

} // namespace kg_setup
