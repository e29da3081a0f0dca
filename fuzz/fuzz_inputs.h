// The fuzzers' targets as functions: one input through a target and the checks that every
// input must pass, called by each fuzzer's libFuzzer entry point and by the corpus test
// (corpus_test.cpp), which feeds them every file of corpus/NAME/ in `make test`.
//
// Each function takes one input (the bytes libFuzzer gives) and returns what became of it:
// libfuzzer, the value the entry point returns (0; -1 for an input the fuzzer refuses to run,
// which libFuzzer then does not keep), and finding, what the input broke, or empty. A crash, a
// leak, a hang or a sanitizer report is a finding too, of libFuzzer or the sanitizers. What
// each target runs and checks is said in its file (script_input.cpp, agent_input.cpp,
// midi_input.cpp, setup_input.cpp). [the fuzzer's thread], one input at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kgfuzz {

struct result_t {
    int libfuzzer = 0;
    std::string finding; // empty: the input passed every check
};

// `keyglow-host script` on arbitrary text.
result_t script_input(const std::uint8_t* data, std::size_t size);
// The agent's decoder and lighting state, the input read as host operations.
result_t agent_input(const std::uint8_t* data, std::size_t size);
// The MIDI file loader on arbitrary bytes.
result_t midi_input(const std::uint8_t* data, std::size_t size);
// The set-up model's TOML files and JSON patches on arbitrary text.
result_t setup_input(const std::uint8_t* data, std::size_t size);

// Effects: for an entry point: writes a finding of result, with fuzzer's name, on standard error
// and aborts, which libFuzzer reports as a crash with the input kept. Returns:
// result.libfuzzer.
int entry_point_result(const char* fuzzer, const result_t& result);

} // namespace kgfuzz
