// A GoogleTest fixture whose every test has a scratch folder of its own, so that tests run in
// parallel (ctest -j) never share a file.
//
// kg_test::scratch_test_t makes the folder empty in SetUp, under the temporary directory and
// named after the fixture's prefix, this process and the test, and removes it with everything
// in it in TearDown. A test that wants a folder not there yet names one inside it (path).
//
// Thread: the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kg_test {

// Contract: the folder exists from SetUp to TearDown; a derived fixture that overrides them
// calls these first and last.
class scratch_test_t : public ::testing::Test {
protected:
    explicit scratch_test_t(std::string prefix);

    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path path(const std::string& name) const { return dir_ / name; }

private:
    const std::string prefix_;
    std::filesystem::path dir_;
};

} // namespace kg_test
