/*
 * Builds the one-line message of a set-up error and keeps its parts for callers that need them
 * singly.
 */
#include "host/setup/setup_error.h"

namespace kg_setup {
namespace {

std::string message(const std::string& field, const std::string& reason, const std::string& file, unsigned line)
{
    std::string text;
    if (!file.empty())
        text = file + (line ? ":" + std::to_string(line) : std::string()) + ": ";
    if (!field.empty())
        text += field + ": ";
    return text + reason;
}

} // namespace

// The base is initialised first, so message() reads the strings before they are moved into the
// members.
setup_error::setup_error(std::string field, std::string reason, std::string file, unsigned line)
    : std::runtime_error(message(field, reason, file, line)), field_(std::move(field)), reason_(std::move(reason)),
      file_(std::move(file)), line_(line)
{
}

} // namespace kg_setup
