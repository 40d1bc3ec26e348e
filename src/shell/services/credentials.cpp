/*
 * Keeps one API key in either of two stores, the desktop's Secret Service or a private JSON file.
 * Loading and saving take the same mutex, read the mode from the environment afresh and try the
 * service first unless the mode rules it out. The service functions report whether the service
 * answered apart from whether the operation worked: silence leads on to the file in the default
 * mode, while a refusal ends the call with an error. In that mode a load that finds the service
 * empty also moves a key from the file into it.
 */
#include "shell/services/credentials.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "lib/json_read.hpp"

#include "configuration/app_config.hpp"
#include "lib/fd_write.hpp"

#ifdef VELKOR_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

namespace velkor::shell {

namespace {

constexpr const char* kEntry = "aiApiKey";
constexpr const char* kReadFailed = "无法读取已保存的 API Key。";
constexpr const char* kWriteFailed = "无法保存 API Key，请检查配置目录的权限。";
constexpr const char* kNoSecretService = "系统密钥服务不可用，无法保存 API Key。";

// One key-store operation at a time: a read never sees half a move, and saves land in order.
std::mutex store_mutex;

enum class Mode { Both, FileOnly, SecretOnly };

// Values are compared exactly, so an unset variable, "File" or a misspelling all mean Both.
Mode mode() {
  const char* v = std::getenv("VELKOR_CREDENTIAL_STORE");
  if (!v) return Mode::Both;
  std::string_view s = v;
  if (s == "file") return Mode::FileOnly;
  if (s == "secret") return Mode::SecretOnly;
  return Mode::Both;
}

// ---- file back end ----

struct FileRead {
  // True with an empty key means that nothing is stored; false means the file could not be read or
  // understood.
  bool ok = false;
  std::string key;
};

FileRead read_file() {
  FileRead r;
  // O_NOFOLLOW makes the open fail when the file itself is a symbolic link, which then counts as a
  // read failure.
  int fd = open(key_file_path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // A missing file is the normal state before the first save, so it is a success with an empty
    // key.
    r.ok = (errno == ENOENT);
    return r;
  }
  struct stat st {};
  // The checks use the open descriptor, so they hold for the very file that is read below. The
  // size limit is 1 MiB (1 << 20).
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) {
    close(fd);
    return r;
  }
  if ((st.st_mode & 077) != 0) fchmod(fd, 0600);  // someone widened it: narrow it again
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return r;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  // Text that does not parse becomes a null value and fails the object test. An object without the
  // entry, or with one that is no string, still reads as "no key stored".
  const Json doc = try_parse_json(text).value_or(Json());
  if (!doc.is_object()) return r;
  if (auto it = doc.find(kEntry); it != doc.end() && it->is_string()) r.key = it->get<std::string>();
  r.ok = true;
  return r;
}

bool ensure_dir(const std::string& dir) {
  // Create each missing level; the last one is ours and private.
  std::string path;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips the leading slash: "/home/u/.config" gives "/home", "/home/u"
    // and, once no slash is left, the whole path, which is the pass that uses mode 0700.
    pos = dir.find('/', pos + 1);
    path = dir.substr(0, pos);
    if (path.empty()) continue;
    if (mkdir(path.c_str(), pos == std::string::npos ? 0700 : 0755) != 0 && errno != EEXIST) return false;
  }
  // EEXIST also comes back when a plain file has the name, so the last level must prove to be a
  // directory.
  struct stat st {};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool write_file(const std::string& key) {
  const std::string path = key_file_path();
  // An empty key means delete, and a file that is already gone counts as deleted.
  if (key.empty()) return unlink(path.c_str()) == 0 || errno == ENOENT;
  const std::string dir = config::config_dir();
  if (!ensure_dir(dir)) return false;
  // The temporary file sits in the target's own directory because rename replaces a file
  // atomically only within one file system. A reader finds the old content or the new, not a part.
  std::string tmp = dir + "/.credentials.json.XXXXXX";
  int fd = mkstemp(tmp.data());  // created with mode 0600
  if (fd < 0) return false;
  fchmod(fd, 0600);
  const std::string text = nlohmann::json{{kEntry, key}}.dump();
  bool ok = write_all(fd, text);
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an incomplete file.
  ok = ok && fsync(fd) == 0;
  // close stands left of && so that the descriptor is released even after a failed write.
  ok = (close(fd) == 0) && ok;
  if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(tmp.c_str());
    return false;
  }
  // Syncing the directory makes the rename itself durable. Its result is not needed for the
  // answer, as the new file is already in place.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

// ---- Secret Service ----

struct SecretRead {
  bool answered = false;  // the service was reached
  bool ok = false;
  std::string key;
};

// Only looks for signs of a bus, a non-empty address or a socket at the usual path, and does not
// connect. Without either, libsecret is not called at all.
bool session_bus_present() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return true;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) {
    struct stat st {};
    return stat((std::string(r) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  }
  return false;
}

#ifdef VELKOR_HAVE_LIBSECRET
const SecretSchema* schema() {
  // The attribute name "entry" must match the one passed to the lookup, store and clear calls.
  // Changing it or the schema name would leave saved keys unfound.
  static const SecretSchema s = {"com.velkor.rezu.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {{"entry", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Connection-level failures mean "no service here"; anything else is the service's answer.
bool service_unreachable(const GError* e) {
  return e->domain == G_IO_ERROR || e->domain == G_DBUS_ERROR || e->domain == G_SPAWN_ERROR;
}

// What a finished call's error (freed here) says: done, refused by the service, or no service.
SecretRead settled(GError* error) {
  SecretRead r;
  if (error) {
    r.answered = !service_unreachable(error);
    g_error_free(error);
    return r;
  }
  r.answered = true;
  r.ok = true;
  return r;
}
#endif

SecretRead secret_read() {
  SecretRead r;
#ifdef VELKOR_HAVE_LIBSECRET
  if (!session_bus_present()) return r;
  GError* error = nullptr;
  gchar* pw = secret_password_lookup_sync(schema(), nullptr, &error, "entry", kEntry, nullptr);
  r = settled(error);
  // No password and no error means the service holds no such entry: the result stays ok with an
  // empty key.
  if (pw) {
    if (r.ok) r.key = pw;
    secret_password_free(pw);
  }
#endif
  return r;
}

// answered=false when no service could be reached.
SecretRead secret_write(const std::string& key) {
  SecretRead r;
#ifdef VELKOR_HAVE_LIBSECRET
  if (!session_bus_present()) return r;
  GError* error = nullptr;
  // Success is judged by the error alone, so clearing an entry that does not exist succeeds too.
  if (key.empty()) {
    secret_password_clear_sync(schema(), nullptr, &error, "entry", kEntry, nullptr);
  } else {
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Velkor+ AI API Key", key.c_str(), nullptr, &error,
                               "entry", kEntry, nullptr);
  }
  r = settled(error);
#else
  (void)key;
#endif
  return r;
}

KeyStoreAnswer fail(KeyStoreKind kind, const char* text) {
  KeyStoreAnswer a;
  a.kind = kind;
  a.error = text;
  return a;
}

KeyStoreAnswer from_file() {
  FileRead f = read_file();
  if (!f.ok) return fail(KeyStoreKind::File, kReadFailed);
  KeyStoreAnswer a;
  a.ok = true;
  a.kind = KeyStoreKind::File;
  a.key = std::move(f.key);
  return a;
}

}  // namespace

std::string key_file_path() { return config::config_dir() + "/credentials.json"; }

const char* key_store_name(KeyStoreKind kind) {
  return kind == KeyStoreKind::SecretService ? "secret-service" : "file";
}

// Does a full lookup and drops the key; a service that answers with a refusal still counts as
// available.
bool secret_service_available() { return secret_read().answered; }

KeyStoreAnswer load_api_key() {
  std::lock_guard lock(store_mutex);
  const Mode m = mode();
  if (m != Mode::FileOnly) {
    SecretRead s = secret_read();
    if (s.answered) {
      // A refusal does not fall through to the file, whose content may differ from what the
      // service holds.
      if (!s.ok) return fail(KeyStoreKind::SecretService, kReadFailed);
      KeyStoreAnswer a;
      a.ok = true;
      a.kind = KeyStoreKind::SecretService;
      a.key = std::move(s.key);
      if (a.key.empty() && m == Mode::Both) {
        // A key saved while no service answered moves into the service now.
        FileRead f = read_file();
        if (f.ok && !f.key.empty()) {
          // The file is removed only after the service has taken the key, so a failed move loses
          // nothing. In that case the answer names the file as the store, and is_protected() is
          // false.
          if (secret_write(f.key).ok) {
            write_file("");
            a.key = std::move(f.key);
          } else {
            a.kind = KeyStoreKind::File;
            a.key = std::move(f.key);
          }
        }
      }
      return a;
    }
    if (m == Mode::SecretOnly) return fail(KeyStoreKind::SecretService, kNoSecretService);
  }
  // Reached in file mode, or in the default mode when no service answered.
  return from_file();
}

KeyStoreAnswer store_api_key(const std::string& key) {
  std::lock_guard lock(store_mutex);
  const Mode m = mode();
  if (m != Mode::FileOnly) {
    SecretRead s = secret_write(key);
    if (s.answered) {
      // A service that refuses the save ends the call here; the key is not quietly written to the
      // file instead.
      if (!s.ok) return fail(KeyStoreKind::SecretService, kWriteFailed);
      if (m == Mode::Both) write_file("");  // no stale unprotected copy stays behind
      KeyStoreAnswer a;
      a.ok = true;
      a.kind = KeyStoreKind::SecretService;
      return a;
    }
    if (m == Mode::SecretOnly) return fail(KeyStoreKind::SecretService, kNoSecretService);
  }
  if (!write_file(key)) return fail(KeyStoreKind::File, kWriteFailed);
  KeyStoreAnswer a;
  a.ok = true;
  a.kind = KeyStoreKind::File;
  return a;
}

}  // namespace velkor::shell
