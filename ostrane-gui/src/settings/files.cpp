#include "settings/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

namespace ostrane_gui {

namespace fs = std::filesystem;
using ostrane_core::Error;
using ostrane_core::Status;

namespace {

std::string errno_text(int err) {
  return std::system_category().message(err);
}

// Removes the temporary files of writers of `path` that were killed mid-write: each
// would otherwise stay for good, a partial copy beside the file. A file whose writer
// still runs (another instance) is left alone.
void remove_stale_temporaries(const fs::path& path) {
  const std::string prefix = "." + path.filename().string() + ".";
  std::error_code ec;
  fs::directory_iterator it(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        !name.ends_with(".tmp"))
      continue;
    // ".<name>.<pid>.<n>.tmp"
    const char* first = name.data() + prefix.size();
    pid_t pid = 0;
    const auto [end, err] = std::from_chars(first, name.data() + name.size(), pid);
    if (err != std::errc() || *end != '.' || pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) != 0 && errno == ESRCH) ::unlink(it->path().c_str());
  }
}

// `keep`: the file being replaced, whose mode, owner and group the new file takes.
Status replace(const fs::path& path, std::string_view text, const struct stat* keep) {
  static std::atomic<unsigned> counter{0};
  remove_stale_temporaries(path);
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = path.parent_path() / ("." + path.filename().string() + "." + std::to_string(getpid()) +
                                 "." + std::to_string(counter++) + ".tmp");
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) return Error{errno_text(errno)};
  }
  const auto fail = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return Error{errno_text(err)};
  };
  if (keep) {
    // Before any byte is written: a private file never exists with wider rights.
    if (::fchmod(fd, keep->st_mode & 07777) != 0) return fail(errno);
    // Only root may give the file to another user; the group may still be kept.
    if (::fchown(fd, keep->st_uid, keep->st_gid) != 0) (void)::fchown(fd, -1, keep->st_gid);
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  // Make the rename itself durable; a failure here loses nothing already written.
  if (const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ostrane_core::ok_status();
}

}  // namespace

Status replace_file(const fs::path& path, std::string_view text) {
  return replace(path, text, nullptr);
}

Status replace_user_file(const fs::path& chosen, std::string_view text) {
  // A link stays a link: its final target is what gets replaced, or created when it does
  // not exist yet (each hop read by hand: a dangling link has no canonical form).
  fs::path path = chosen;
  std::error_code ec;
  for (int hops = 0; fs::is_symlink(path, ec); ++hops) {
    if (hops >= 40) return Error{errno_text(ELOOP)};
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) return Error{ec.message()};
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  struct stat existing {};
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  const bool keep = exists && S_ISREG(existing.st_mode);
  // Replacing the file would succeed where writing it would not: a file its owner made
  // read-only stays as it is.
  if (keep && ((existing.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0))
    return Error{"the file is read-only"};
  return replace(path, text, keep ? &existing : nullptr);
}

}  // namespace ostrane_gui
