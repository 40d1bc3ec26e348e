/*
 * Writes a small HTML page that sends a browser on to a launch address, in a folder made for it
 * alone, and takes both away again. create() makes folder and file, file_url() gives the address
 * to open, and rewrite() swaps in a page for another launch address. remove(), which the
 * destructor also runs, shares a mutex and the removed_ flag with rewrite(), so no page is written
 * after removal. The folder's name carries the process id, by which remove_stale_launch_pages()
 * finds folders whose process is gone.
 */
#include "shell/launch_page.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "lib/fd_write.hpp"

namespace velkor::shell {
namespace {

// Where the page's folder may go, best first.
std::vector<std::filesystem::path> base_dirs() {
  std::vector<std::filesystem::path> dirs;
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* v = std::getenv(name);
    // An unset, empty or relative value is skipped; /tmp below keeps the list from being empty.
    if (v && *v == '/') dirs.emplace_back(v);
  }
  dirs.emplace_back("/tmp");
  return dirs;
}

constexpr std::string_view kFolderPrefix = "velkor-rezu-launch-";
constexpr const char* kPageName = "launch.html";

// The pid in a folder name "velkor-rezu-launch-<pid>-XXXXXX"; 0 for any other name.
pid_t folder_pid(std::string_view name) {
  if (name.substr(0, kFolderPrefix.size()) != kFolderPrefix) return 0;
  name.remove_prefix(kFolderPrefix.size());
  const auto dash = name.find('-');
  // For "123-AbCdEf" the dash is at 3 and 10 - 3 = 7: the dash and the six characters mkdtemp
  // filled in. At most nine digits pass, so the sum below cannot overflow a 32-bit pid.
  if (dash == 0 || dash == std::string_view::npos || dash > 9 || name.size() - dash != 7) return 0;
  pid_t pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// Signal 0 sends nothing and only tests for the process; EPERM means it exists but is another
// user's.
bool running(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM; }

// The page in one folder of ours, then the folder; a link or another user's folder is left
// alone, and a folder that holds anything else keeps it.
bool remove_folder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Owner check and unlinkat both go through the open descriptor, so they concern the same folder
  // even if the path changes meanwhile.
  const bool ours = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
  if (ours) ::unlinkat(fd, kPageName, 0);
  ::close(fd);
  return ours && ::rmdir(dir.c_str()) == 0;
}

std::runtime_error failure(const std::string& what, const std::filesystem::path& where) {
  return std::runtime_error("velkor-rezu: cannot write the launch page (" + what + " " + where.string() + ": " +
                            std::strerror(errno) + "); open the address above in a browser instead.");
}

}  // namespace

std::string html_text(std::string_view text) {
  std::string out;
  // One pass over the input, so the & of an inserted "&lt;" is not escaped again; UTF-8 bytes pass
  // unchanged.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string launch_page_html(const std::string& launch_url, const std::string& title) {
  // The address is ours (digits, hex and fixed punctuation): nothing in it needs escaping.
  return "<!doctype html>\n<html lang=\"zh-CN\" translate=\"no\"><head><meta charset=\"utf-8\">"
         "<meta name=\"referrer\" content=\"no-referrer\">"
         "<meta http-equiv=\"refresh\" content=\"0;url=" +
         launch_url + "\"><title>" + html_text(title) + "</title></head><body></body></html>\n";
}

std::shared_ptr<LaunchPage> LaunchPage::create(const std::string& launch_url, const std::string& title) {
  std::filesystem::path dir;
  std::string pattern;
  for (const auto& base : base_dirs()) {
    pattern = (base / (std::string(kFolderPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    // mkdtemp fills in the X characters in place, so it needs a writable copy ending in a null.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkdtemp makes the folder 0700 and never reuses an existing name.
    if (::mkdtemp(buf.data()) != nullptr) {
      dir = buf.data();
      break;
    }
  }
  if (dir.empty()) throw failure("folder", pattern);
  // Owned by the object before the file exists: a throw below destroys it, and its destructor
  // removes the folder.
  std::shared_ptr<LaunchPage> page(new LaunchPage(dir, dir / kPageName));
  const int fd = ::open(page->file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw failure("file", page->file_);
  const bool written = write_all(fd, launch_page_html(launch_url, title));
  // Some file systems report a failed write only at close, so its result counts too.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) throw failure("file", page->file_);
  return page;
}

int remove_stale_launch_pages() {
  int removed = 0;
  for (const auto& base : base_dirs()) {
    DIR* d = ::opendir(base.c_str());
    if (!d) continue;
    // Names are collected first and removed after closedir, so the directory is not changed while
    // it is being read.
    std::vector<std::filesystem::path> stale;
    while (const dirent* e = ::readdir(d)) {
      const pid_t pid = folder_pid(e->d_name);
      if (pid > 0 && !running(pid)) stale.push_back(base / e->d_name);
    }
    ::closedir(d);
    for (const auto& dir : stale) removed += remove_folder(dir) ? 1 : 0;
  }
  return removed;
}

LaunchPage::~LaunchPage() { remove(); }

std::string LaunchPage::file_url() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  // Unsigned, so that a byte above 127 gives a valid index into kHex; a space (0x20) becomes
  // "%20".
  for (unsigned char c : file_.string()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

bool LaunchPage::rewrite(const std::string& launch_url) {
  std::lock_guard lock(mutex_);
  if (removed_) return false;
  // Written beside the page and renamed over it, so a browser reads either the whole old page or
  // the whole new one; on failure the old one stays.
  const std::filesystem::path temp = dir_ / (kPageName + std::string(".new"));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = write_all(fd, launch_page_html(launch_url));
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temp.c_str(), file_.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

void LaunchPage::remove() {
  std::lock_guard lock(mutex_);
  if (removed_) return;
  // Later calls return early, and the file goes first because rmdir takes only an empty folder.
  removed_ = true;
  ::unlink(file_.c_str());
  ::rmdir(dir_.c_str());
}

}  // namespace velkor::shell
