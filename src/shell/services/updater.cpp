/*
 * Fetches a release manifest, decides whether it names a newer version for this platform, and
 * swaps a signed package in for the executable. install_update runs check_for_update itself, then
 * downloads, verifies the signature and only then calls replace_file_atomically. Failures travel
 * as text in the error fields, and an empty one means success. The running process keeps its old
 * image; nothing here restarts it.
 */
#include "shell/services/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "shell/services/http_fetch.hpp"
#include "shell/services/minisign.hpp"
#include "shell/services/process.hpp"

namespace velkor::shell {

namespace {

constexpr std::size_t kMaxManifest = 1 << 20;
constexpr std::size_t kMaxPackage = std::size_t{512} << 20;

// Held for a whole install, download included; a second caller is turned away at once rather than
// queued.
std::mutex install_mutex;

// A missing key and a value that is not text both give an empty string, so callers test for one
// case only.
std::string text_of(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return (it != obj.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// "/opt/app" gives "/opt", "/app" gives "/", and a bare "app" gives ".".
std::string dir_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__arm__)
  return "linux-armv7";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

Json UpdateCheck::to_json() const {
  return Json{{"available", available},
              {"version", version},
              {"current", std::string(config::kVersion)},
              {"notes", notes},
              {"date", date}};
}

Json UpdateInstall::to_json() const { return Json{{"updated", updated}, {"version", version}}; }

UpdateCheck check_for_update(const config::UpdateSettings& s) {
  UpdateCheck c;
  if (!s.configured()) {
    c.error = kNoUpdateSource;
    return c;
  }
  // Checked before any request, so a bad key is reported without touching the network.
  if (!parse_minisign_key(s.pubkey)) {
    c.error = "更新公钥无效";
    return c;
  }
  // Endpoints are tried in order until one answers. When none does, the error of the last one
  // tried is reported.
  FetchResult got;
  for (const auto& endpoint : s.endpoints) {
    if (!update_address_allowed(endpoint, s.allow_loopback_http)) {
      got.error = "更新源地址必须使用 HTTPS";
      continue;
    }
    got = http_get(endpoint, FetchLimits{kMaxManifest, 60}, s.allow_loopback_http);
    if (got.ok) break;
    got.error = "无法获取更新清单：" + got.error;
  }
  if (!got.ok) {
    c.error = got.error;
    return c;
  }
  // Text that does not parse becomes a null value, which the object check below refuses.
  const Json doc = try_parse_json(got.body).value_or(Json());
  if (!doc.is_object()) {
    c.error = "更新清单格式不正确";
    return c;
  }
  c.version = text_of(doc, "version");
  c.notes = text_of(doc, "notes");
  c.date = text_of(doc, "pub_date");
  auto latest = config::parse_semver(c.version);
  if (!latest) {
    c.error = "更新清单中的版本号无效";
    return c;
  }
  // Only the text to show loses its prefix, "v0.3.7" becoming "0.3.7"; the comparison uses the
  // value parsed above.
  if (!c.version.empty() && (c.version[0] == 'v' || c.version[0] == 'V')) c.version.erase(0, 1);
  // Strictly greater: an equal or older version in the manifest is not offered.
  c.available = config::compare_semver(*latest, config::version()) > 0;
  // Leaving here means a manifest without this platform is an error only when its version is
  // newer.
  if (!c.available) return c;

  auto platforms = doc.find("platforms");
  const std::string key = platform_key();
  if (platforms == doc.end() || !platforms->is_object() || !platforms->contains(key) ||
      !(*platforms)[key].is_object()) {
    c.error = "更新清单中没有本平台（" + key + "）的安装包";
    // Taken back so that an error never comes together with an available update.
    c.available = false;
    return c;
  }
  const Json& entry = (*platforms)[key];
  c.url = text_of(entry, "url");
  c.signature = text_of(entry, "signature");
  if (c.url.empty() || c.signature.empty()) {
    c.error = "更新清单格式不正确";
    c.available = false;
  }
  return c;
}

std::string replace_file_atomically(const std::string& target, const std::string& bytes) {
  const std::string dir = dir_of(target);
  // The temporary file sits in the target's own directory because rename cannot cross file
  // systems.
  std::string tmp = dir + "/.velkor-rezu-update-XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return std::strerror(errno);
  std::string err;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so EIO stands in for it.
      err = std::strerror(n < 0 ? errno : EIO);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // mkstemp creates the file with mode 0600, which could not be executed.
  if (err.empty() && fchmod(fd, 0755) != 0) err = std::strerror(errno);
  // The data must reach the disk before the rename, or a crash could leave the target name on an
  // incomplete file.
  if (err.empty() && fsync(fd) != 0) err = std::strerror(errno);
  if (close(fd) != 0 && err.empty()) err = std::strerror(errno);
  if (err.empty() && rename(tmp.c_str(), target.c_str()) != 0) err = std::strerror(errno);
  if (!err.empty()) {
    unlink(tmp.c_str());
    return err;
  }
  // Syncing the directory makes the rename itself durable. Failure is ignored, since the target is
  // already replaced by then.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return {};
}

UpdateInstall install_update(const config::UpdateSettings& s, const std::string& target) {
  UpdateInstall r;
  std::unique_lock lock(install_mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    r.error = "更新正在安装中";
    return r;
  }
  // The decision rests on a manifest fetched now, not on the result of an earlier check.
  UpdateCheck c = check_for_update(s);
  if (!c.error.empty()) {
    r.error = c.error;
    return r;
  }
  r.version = c.version;
  // Being up to date is no error: updated stays false and version holds the manifest's version.
  if (!c.available) return r;
  if (!update_address_allowed(c.url, s.allow_loopback_http)) {
    r.error = "安装包地址必须使用 HTTPS";
    return r;
  }
  auto key = parse_minisign_key(s.pubkey);
  if (!key) {
    r.error = "更新公钥无效";
    return r;
  }
  FetchResult pkg = http_get(c.url, FetchLimits{kMaxPackage, 1800}, s.allow_loopback_http);
  if (!pkg.ok) {
    r.error = "下载安装包失败：" + pkg.error;
    return r;
  }
  if (pkg.body.empty()) {
    r.error = "下载的安装包为空";
    return r;
  }
  // The signature is checked over the same bytes in memory that are written below, so the file
  // cannot change in between. A non-empty result is the reason for refusal.
  if (auto bad = verify_minisign(*key, c.signature, pkg.body); !bad.empty()) {
    r.error = "安装包签名校验失败：" + bad;
    return r;
  }
  const std::string path = target.empty() ? self_exe_path() : target;
  if (auto err = replace_file_atomically(path, pkg.body); !err.empty()) {
    r.error = "无法替换程序文件：" + err;
    return r;
  }
  r.updated = true;
  return r;
}

}  // namespace velkor::shell
