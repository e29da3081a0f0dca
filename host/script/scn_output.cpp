#include "host/script/scn_output.h"

#include <string>

namespace kgscript {

void output_t::line(std::string_view text) noexcept
{
    if (muted_)
        return;
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

void log_printer_t::write(std::string_view text) noexcept
{
    std::string line = "log ";
    line.append(text);
    out_.line(line);
}

} // namespace kgscript
