/*
 * Keeps one access token in a file readable by its owner alone. keep_token tries to create the
 * file and, if it already exists, falls back to read_token; both reading paths end in read_open,
 * which checks the mode and the content. Failures leave as token_error.
 */
#include "host/serve/token_file.h"

#include "host/web/web_access.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kg_serve {
namespace {

constexpr std::size_t max_token_bytes = 256;

std::filesystem::path token_path(const std::filesystem::path& folder) { return folder / "token"; }

// Reads errno, so it must be called before another call can change it.
std::string why(const std::filesystem::path& path, const char* what)
{
    return path.string() + ": " + what + ": " + std::strerror(errno);
}

// Returns: the token in the file open at fd (its first line, which must be there).
std::string read_open(int fd, const std::filesystem::path& path)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        throw token_error(why(path, "cannot be read"));
    // Checked on the open descriptor, so the mode belongs to the very file read below. Mode 0640
    // leaves 040 after the mask and is refused.
    if ((st.st_mode & 077) != 0)
        throw token_error(path.string() + ": others than its owner may read it; chmod 600 it, or remove it for a new token");
    // The extra byte lets a first line that is too long show itself; 255 characters is the longest
    // accepted.
    char buffer[max_token_bytes + 1];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0)
        throw token_error(why(path, "cannot be read"));
    std::string token(buffer, std::size_t(n));
    token = token.substr(0, token.find('\n'));
    if (token.empty() || token.size() >= max_token_bytes)
        throw token_error(path.string() + ": holds no token; remove it for a new one");
    return token;
}

// Closes the descriptor on every way out, throws included. A copy would close it twice.
struct fd_t {
    int fd;
    ~fd_t()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::string read_token(const std::filesystem::path& folder)
{
    const std::filesystem::path path = token_path(folder);
    const fd_t file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (file.fd < 0)
        throw token_error(why(path, "cannot be opened (is keyglow-host serve set up to keep its state there?)"));
    return read_open(file.fd, path);
}

std::string keep_token(const std::filesystem::path& folder)
{
    const std::filesystem::path path = token_path(folder);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        throw token_error(folder.string() + ": cannot be made: " + ec.message());
    // O_EXCL makes the check for an existing file and its creation one step, so a kept token is
    // never overwritten.
    const fd_t made{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (made.fd < 0) {
        if (errno != EEXIST)
            throw token_error(why(path, "cannot be made"));
        return read_token(folder);
    }
    const std::string token = kg_web::random_token();
    const std::string line = token + "\n";
    if (::write(made.fd, line.data(), line.size()) != ssize_t(line.size()) || ::fsync(made.fd) != 0) {
        // The message is built before unlink, which may change errno.
        const std::string failure = why(path, "cannot be written");
        ::unlink(path.c_str());
        throw token_error(failure);
    }
    return token;
}

} // namespace kg_serve
