// The error of every way into the set-up model: a value that a field does not take.
//
// kg_setup::setup_error names the field as a dotted path of the set-up document
// ("keyboard.keys", "channels.10", "palette.17"), the reason ("must be a number from 1 to
// 65536, not 'abc'") and, for a file, the file and line. what() is the whole message:
// "FILE:LINE: FIELD: REASON", "FIELD: REASON" without a file, or the reason alone without a
// field. Set-up code: [any thread].
#pragma once

#include <stdexcept>
#include <string>

namespace kg_setup {

class setup_error : public std::runtime_error {
public:
    setup_error(std::string field, std::string reason, std::string file = {}, unsigned line = 0);

    const std::string& field() const noexcept { return field_; }
    const std::string& reason() const noexcept { return reason_; }
    const std::string& file() const noexcept { return file_; }
    unsigned line() const noexcept { return line_; } // 0: not known

private:
    std::string field_, reason_, file_;
    unsigned line_;
};

} // namespace kg_setup
