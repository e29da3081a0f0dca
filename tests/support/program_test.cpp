#include "tests/support/program_test.h"

#include "tests/support/test_files.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace kg_test {

program_test_t::program_test_t(std::string program, std::string scratch_prefix)
    : program_(std::move(program)), scratch_prefix_(std::move(scratch_prefix))
{
}

void program_test_t::SetUp()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    dir_ = std::filesystem::temp_directory_path() / (scratch_prefix_ + "_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
}

void program_test_t::TearDown() { std::filesystem::remove_all(dir_); }

run_result_t program_test_t::run(const std::string& arguments) const
{
    const std::filesystem::path out = path("stdout.txt"), err = path("stderr.txt");
    const std::string command =
        program_ + " " + arguments + " </dev/null >'" + out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    run_result_t result;
    if (raw != -1 && WIFEXITED(raw))
        result.status = WEXITSTATUS(raw);
    result.out = read_file(out);
    result.err = read_file(err);
    return result;
}

} // namespace kg_test
