// Small helpers of the tests for text and files: the lines of a text, a whole file read or
// written as bytes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kg_test {

// Returns: the lines of text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

// Returns: the whole file at path as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Effects: writes bytes to the file at path, replacing it; a failure to write fails the test.
void write_file(const std::filesystem::path& path, const std::string& bytes);

} // namespace kg_test
