// The output stream of a scenario run.
//
// kgscript::output_t writes the run's lines (log, out-start, out-end, blob, ended) to one
// stdio stream and flushes after every line, so a reader can follow a run live. Once muted it
// writes nothing more: the runner mutes it when a line fails and before it tears the host
// down, so that neither shows on the output.
//
// kgscript::log_printer_t is the kuc::logger_t that the runner installs on its thread (the
// host's fast thread): every diagnostic line of the agent becomes `log TEXT`.
//
// Thread: the scenario host's one thread (the fast thread of a manual host). Writing blocks
// on the stream; the scenario host trades real-time behaviour for determinism.
#pragma once

#include "kucross/kuc_log.h"

#include <cstdio>
#include <string_view>

namespace kgscript {

class output_t {
public:
    // out must outlive the output_t.
    explicit output_t(std::FILE* out) noexcept : out_(out) {}

    // Effects: writes text and a line end, then flushes; nothing once muted.
    void line(std::string_view text) noexcept;

    void mute() noexcept { muted_ = true; }
    bool muted() const noexcept { return muted_; }

private:
    std::FILE* out_;
    bool muted_ = false;
};

class log_printer_t final : public kuc::logger_t {
public:
    explicit log_printer_t(output_t& out) noexcept : out_(out) {}

    void write(std::string_view text) noexcept override;

private:
    output_t& out_;
};

} // namespace kgscript
