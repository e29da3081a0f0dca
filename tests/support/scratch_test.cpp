/*
 * Gives each test an empty directory, named after prefix, process id and test so that parallel
 * processes don't collide.
 */
#include "tests/support/scratch_test.h"

#include <unistd.h>

#include <utility>

namespace kg_test {

scratch_test_t::scratch_test_t(std::string prefix) : prefix_(std::move(prefix)) {}

void scratch_test_t::SetUp()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    // Parameterized tests have slashes in their names, which would create nested directories:
    // Name/0 becomes Name_0.
    for (char& c : name)
        if (c == '/')
            c = '_';
    dir_ = std::filesystem::temp_directory_path() / (prefix_ + "_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
}

void scratch_test_t::TearDown() { std::filesystem::remove_all(dir_); }

} // namespace kg_test
