// The fuzzers' corpus in `make test`: every file of corpus/NAME/, the seeds and what a fuzzer
// once found, goes through fuzzer NAME's target (fuzz_inputs.h) and must pass its checks, so
// that a finding, once fixed, stays fixed.
#include "fuzz/fuzz_inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct target_t {
    const char* name;
    kgfuzz::result_t (*input)(const std::uint8_t* data, std::size_t size);
};

const target_t targets[] = {{"fuzz_script", kgfuzz::script_input},
                            {"fuzz_agent", kgfuzz::agent_input},
                            {"fuzz_midi", kgfuzz::midi_input},
                            {"fuzz_setup", kgfuzz::setup_input}};

// The regular files of dir, by name.
std::vector<fs::path> files_of(const fs::path& dir)
{
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

class fuzz_corpus : public ::testing::TestWithParam<target_t> {};

TEST_P(fuzz_corpus, every_input_of_the_corpus_passes_its_fuzzers_checks)
{
    const fs::path dir = fs::path(KEYGLOW_FUZZ_CORPUS) / GetParam().name;
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    const std::vector<fs::path> files = files_of(dir);
    EXPECT_FALSE(files.empty()) << dir;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // libFuzzer never gives a null pointer, not even for no bytes.
        static const std::uint8_t none = 0;
        const kgfuzz::result_t result = GetParam().input(bytes.empty() ? &none : bytes.data(), bytes.size());
        EXPECT_EQ(result.finding, "") << file;
    }
}

INSTANTIATE_TEST_SUITE_P(targets, fuzz_corpus, ::testing::ValuesIn(targets),
                         [](const ::testing::TestParamInfo<target_t>& info) { return std::string(info.param.name); });

// A corpus folder without a target would go unchecked.
TEST(fuzz_corpus, has_a_target_for_every_folder)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(KEYGLOW_FUZZ_CORPUS)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(std::any_of(std::begin(targets), std::end(targets),
                                [&](const target_t& t) { return name == t.name; }))
            << name;
    }
}

} // namespace
