/*
 * Loads whole files into memory and saves them by swapping in a finished copy, handing each
 * failure back as text in a FileResult. The text reader builds on the byte reader and adds only
 * the UTF-8 check. A save settles the real target and its permissions first, then prepares a
 * temporary sibling, and touches the target only in the final rename. The functions share no state
 * between calls.
 */
#include "pipeline/files.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/utf8.hpp"
#include "pipeline/recorder.hpp"

namespace velkor {

namespace {

constexpr const char* kReadFailed = "读取文件失败: ";
constexpr const char* kCreateFailed = "创建文件失败: ";
constexpr const char* kWriteFailed = "写入文件失败: ";

FileResult fail(const char* prefix, const std::string& detail) { return FileResult{false, prefix + detail}; }

// The process's umask without changing it (umask() would race with other threads).
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The number is octal and strtoul skips the blank before it: "0022" gives 022, so a new file
    // gets 0666 & ~022 = 0644.
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  return 022;
}

}  // namespace

FileResult read_file_bytes(const std::string& path, std::vector<std::uint8_t>& out) {
  out.clear();
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  FileHandle fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return fail(kReadFailed, os_error_text(errno));
  struct stat st {};
  // Asking the open descriptor, not the path, ties these checks to the very file that is read,
  // even if the path is renamed meanwhile.
  if (::fstat(fd.get(), &st) != 0) return fail(kReadFailed, os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(kReadFailed, os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(kReadFailed, "not a regular file");
  // The size is only a first check; the loop below counts again, since the file can grow after
  // this.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxReadBytes) {
    return fail(kReadFailed, "file too large: " + std::to_string(st.st_size) + " bytes (limit " +
                                 std::to_string(kMaxReadBytes) + ")");
  }
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t r = ::read(fd.get(), buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      out.clear();
      return fail(kReadFailed, os_error_text(errno));
    }
    if (r == 0) break;
    if (out.size() + static_cast<std::size_t>(r) > kMaxReadBytes) {  // grew while we read it
      out.clear();
      return fail(kReadFailed, "file too large: more than " + std::to_string(kMaxReadBytes) + " bytes");
    }
    out.insert(out.end(), buf, buf + r);
  }
  return {};
}

FileResult read_text_file(const std::string& path, std::string& out) {
  std::vector<std::uint8_t> bytes;
  FileResult r = read_file_bytes(path, bytes);
  if (!r.ok) return r;
  // Both failures return before the assignment, so the caller's text keeps its old content, unlike
  // the byte reader's output, which is emptied.
  if (!is_valid_utf8(bytes)) return fail(kReadFailed, "stream did not contain valid UTF-8");
  out.assign(bytes.begin(), bytes.end());
  return {};
}

FileResult write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::string target = path;
  mode_t mode = 0666 & ~current_umask();
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Saving through a link replaces the file it points at, as writing in place would.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) target = resolved;
  }
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(kCreateFailed, os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(kCreateFailed, "not a regular file");
    // Writing in place would need write access to the file, not just to its folder.
    if (::access(target.c_str(), W_OK) != 0) return fail(kCreateFailed, os_error_text(errno));
    // An existing file keeps its permission bits, including set-id and sticky; the umask counts
    // only for new files.
    mode = st.st_mode & 07777;
  } else if (target.empty()) {
    return fail(kCreateFailed, os_error_text(ENOENT));
  }
  const std::size_t slash = target.rfind('/');
  // "a.txt" gives ".", "/a.txt" gives "/", and "/x/a.txt" gives "/x".
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.empty()) return fail(kCreateFailed, os_error_text(EISDIR));
  // The temporary file shares the target's folder because rename cannot cross file systems.
  // "/x/a.txt" becomes "/x/.a.txt.tmp-XXXXXX", whose last six characters mkostemp fills in.
  std::string tmp = (dir == "/" ? "" : dir) + "/." + base + ".tmp-XXXXXX";
  FileHandle fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd) return fail(kCreateFailed, os_error_text(errno));
  // The error number comes in as an argument because closing and unlinking may overwrite errno.
  auto discard = [&](int err) {
    fd.reset();
    ::unlink(tmp.c_str());
    return fail(kWriteFailed, os_error_text(err));
  };
  // mkostemp creates the file as 0600, so the intended mode must be set explicitly.
  if (::fchmod(fd.get(), mode) != 0) return discard(errno);
  if (int err = write_all(fd.get(), bytes)) return discard(err);
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete content.
  if (::fsync(fd.get()) != 0) return discard(errno);
  // Released first so the handle does not close it again, and closed by hand because close can
  // still report a write error.
  if (::close(fd.release()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(kWriteFailed, os_error_text(err));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(kWriteFailed, os_error_text(err));
  }
  // Make the rename itself durable.
  FileHandle dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failure here is ignored: the new content is already in place under the target's name.
  if (dfd) ::fsync(dfd.get());
  return {};
}

}  // namespace velkor
