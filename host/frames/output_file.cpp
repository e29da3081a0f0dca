#include "host/frames/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace kg_frames {
namespace {

namespace fs = std::filesystem;

// The error_code overload makes a missing or unreadable path count as not regular instead of
// throwing.
bool is_regular_file(const std::string& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Whether path is a device, a pipe or the like, which several outputs may share (/dev/null).
bool is_special_file(const std::string& path)
{
    std::error_code ec;
    return fs::exists(path, ec) && !is_regular_file(path) && !fs::is_directory(path, ec);
}

// Whether a and b are one regular file (through links, or by different names).
bool same_file(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return is_regular_file(a) && is_regular_file(b) && fs::equivalent(a, b, ec);
}

// Whether the file at path is one the MIDI reader plays: a Standard MIDI File ("MThd") or an
// RMID file (a RIFF file of type "RMID", which wraps one).
bool is_midi_file(const std::string& path)
{
    if (!is_regular_file(path))
        return false;
    char head[12] = {};
    std::ifstream in(path, std::ios::binary);
    in.read(head, sizeof head);
    const std::streamsize got = in.gcount();
    return (got >= 4 && std::memcmp(head, "MThd", 4) == 0) ||
           (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "RMID", 4) == 0);
}

// An output opened for writing but not yet truncated.
struct opened_t {
    int fd = -1;
    bool created = false; // the file did not exist before
};

// Returns: path opened for writing, created when it does not exist, its content left as it is.
// Throws output_error with the reason.
opened_t open_untouched(const std::string& path)
{
    opened_t opened;
    opened.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    opened.created = opened.fd >= 0;
    if (opened.fd < 0 && errno == EEXIST)
        opened.fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (opened.fd < 0)
        throw output_error(path + ": " + std::strerror(errno));
    return opened;
}

// Effects: flushes and closes file. Returns: empty when no write to it failed, otherwise
// "NAME: cannot write[: REASON]"; write_error, when not 0, is the reason of a failure before.
std::string close_checked(std::FILE* file, const std::string& name, int write_error = 0)
{
    // Read before fclose, after which the stream can no longer be asked. The error flag also
    // catches writes made directly on the FILE, which leave no write_error.
    const bool failed_before = std::ferror(file) != 0 || write_error != 0;
    errno = 0;
    const bool flush_failed = std::fflush(file) != 0;
    // The earliest known reason wins: a failed write, then the flush, then the close. errno is
    // read right after the call that set it, before another call can change it.
    int reason = write_error != 0 ? write_error : flush_failed ? errno : 0;
    const bool close_failed = std::fclose(file) != 0;
    if (close_failed && reason == 0)
        reason = errno;
    if (!failed_before && !flush_failed && !close_failed)
        return {};
    // A write that failed earlier may have left no reason behind.
    return name + ": cannot write" + (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string());
}

} // namespace

output_file_t::output_file_t(std::string path, std::FILE* file) noexcept : path_(std::move(path)), file_(file) {}

// The source is left without a file, so that exactly one object closes it.
output_file_t::output_file_t(output_file_t&& other) noexcept
    : path_(std::move(other.path_)), file_(std::exchange(other.file_, nullptr)),
      write_error_(std::exchange(other.write_error_, 0))
{
}

output_file_t& output_file_t::operator=(output_file_t&& other) noexcept
{
    if (this != &other) {
        // The file held so far is closed unchecked; call close first if its errors matter.
        if (file_)
            std::fclose(file_);
        path_ = std::move(other.path_);
        file_ = std::exchange(other.file_, nullptr);
        write_error_ = std::exchange(other.write_error_, 0);
    }
    return *this;
}

output_file_t::~output_file_t()
{
    if (file_)
        std::fclose(file_);
}

// Precondition: the file is open. True means only that stdio took the text, which may still sit in
// its buffer; a full disk can show up as late as the flush in close.
bool output_file_t::write(std::string_view text) noexcept
{
    if (std::fwrite(text.data(), 1, text.size(), file_) == text.size())
        return true;
    if (write_error_ == 0)
        write_error_ = errno;
    return false;
}

std::string output_file_t::close()
{
    if (!file_)
        return {};
    // Both members are reset as they are handed over, so a second close finds no file and the
    // destructor has nothing left to close.
    return close_checked(std::exchange(file_, nullptr), path_, std::exchange(write_error_, 0));
}

std::vector<output_file_t> create_output_files(const std::vector<std::string>& paths,
                                               const std::vector<std::string>& inputs)
{
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        if (path.empty())
            continue;
        for (const std::string& input : inputs)
            if (same_file(path, input))
                throw output_error(path + ": is the input " + input + "; it is not overwritten");
        for (std::size_t j = 0; j < i; ++j)
            if (same_file(paths[j], path) || (paths[j] == path && !is_special_file(path)))
                throw output_error(path + ": given for two outputs");
        if (is_midi_file(path))
            throw output_error(path + ": is a MIDI file; it is not overwritten");
    }
    // Every file is opened first, none truncated: when one cannot be, the files opened before
    // are closed, those created removed, and every existing file is as it was.
    std::vector<opened_t> opened(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (paths[i].empty())
            continue;
        try {
            opened[i] = open_untouched(paths[i]);
        } catch (const output_error&) {
            for (std::size_t j = 0; j < i; ++j) {
                if (opened[j].fd < 0)
                    continue;
                ::close(opened[j].fd);
                if (opened[j].created)
                    ::unlink(paths[j].c_str());
            }
            throw;
        }
    }
    // Then each is emptied (a regular file; a device or a pipe has nothing to empty) and
    // handed to a stream. Neither fails on a file just opened for writing but for an I/O error.
    std::vector<output_file_t> files;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::FILE* file = nullptr;
        if (const int fd = std::exchange(opened[i].fd, -1); fd >= 0) {
            struct stat status {};
            const bool emptied = ::fstat(fd, &status) == 0 && (!S_ISREG(status.st_mode) || ::ftruncate(fd, 0) == 0);
            file = emptied ? ::fdopen(fd, "w") : nullptr;
            if (!file) {
                const int reason = errno;
                ::close(fd);
                for (const opened_t& rest : opened)
                    if (rest.fd >= 0)
                        ::close(rest.fd);
                throw output_error(paths[i] + ": " + std::strerror(reason));
            }
        }
        files.emplace_back(paths[i], file);
    }
    return files;
}

std::string close_standard_output() { return close_checked(stdout, "standard output"); }

void report_output_failure(const char* subcommand, const std::string& message, int& status)
{
    // An empty message leaves status alone, so an earlier failure is not cleared by a later
    // success.
    if (message.empty())
        return;
    std::fprintf(stderr, "keyglow-host %s: %s\n", subcommand, message.c_str());
    status = 2;
}

} // namespace kg_frames
