#include "host/setup/setup_save.h"

#include "host/setup/setup_error.h"
#include "host/setup/setup_toml.h"
#include "host/setup/setup_toml_edit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace kg_setup {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void cannot_write(const std::string& name, int error)
{
    throw setup_error("", std::string("cannot write it: ") + std::strerror(error ? error : EIO), name);
}

// Effects: refuses the existing file at path (status old) that the user could not write.
void check_writable(const fs::path& path, const struct stat& old, const std::string& name)
{
    if (!S_ISREG(old.st_mode))
        throw setup_error("", "cannot write it: not a regular file", name);
    if (::getuid() != 0) {
        if (::access(path.c_str(), W_OK) != 0) // as the real user
            cannot_write(name, errno);
        return;
    }
    // Root may write any file; a file that its mode lets no one write is read-only on purpose.
    if ((old.st_mode & 0222) == 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(old.st_mode & 07777));
        throw setup_error("", std::string("cannot write it: it is read-only (mode ") + mode + ")", name);
    }
}

// Effects: writes text to a new file beside path with the owner and mode of old (the file
// replaced, when exists), then puts it in path's place. Throws setup_error naming name.
void replace_file(const fs::path& path, const std::string& text, bool exists, const struct stat& old,
                  const std::string& name)
{
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        cannot_write(name, errno);
    int error = 0;
    for (std::size_t done = 0; error == 0 && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += std::size_t(n);
        else if (n < 0 && errno != EINTR)
            error = errno;
        else if (n == 0)
            error = EIO;
    }
    bool owner_kept = true;
    if (error == 0 && exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        error = errno;
        owner_kept = false;
    }
    // The mode after the owner: a change of owner may clear set-id bits.
    if (error == 0 && (::fchmod(fd, exists ? old.st_mode & 07777 : 0644) != 0 || ::fsync(fd) != 0))
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error == 0)
        return;
    ::unlink(temp.c_str());
    if (!owner_kept)
        throw setup_error("", std::string("cannot keep its owner and group, so it is not written: ") +
                                  std::strerror(error),
                          name);
    cannot_write(name, error);
}

} // namespace

void save_toml(const setup_t& setup, const fs::path& given, const setup_t* since)
{
    std::error_code ec;
    // A link is followed: the file it names is replaced, not the link.
    const fs::path path = fs::is_symlink(given, ec) ? fs::weakly_canonical(given, ec) : given;
    const std::string name = given.string();
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (!exists && errno != ENOENT)
        cannot_write(name, errno);
    std::string text;
    if (exists) {
        check_writable(path, old, name);
        text = read_setup_text(path);
    }
    const std::string edited = edited_toml(text, name, setup, exists ? since : nullptr);
    if (exists && edited == text)
        return;
    replace_file(path, edited, exists, old, name);
}

} // namespace kg_setup
