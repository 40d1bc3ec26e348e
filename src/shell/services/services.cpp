#include "shell/services/services.hpp"

#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <memory>

#include "configuration/app_config.hpp"
#include "configuration/permissions.hpp"
#include "lib/panic.hpp"
#include "shell/services/credentials.hpp"
#include "shell/services/dialogs.hpp"
#include "shell/services/opener.hpp"
#include "shell/services/process.hpp"
#include "shell/services/spawn.hpp"
#include "shell/services/updater.hpp"
#include "shell/services/windows.hpp"

namespace velkor {

namespace {

namespace op = config::op;
using shell::KeyStoreAnswer;

// Answers exactly once; a reply dropped unanswered (a failed thread) still answers.
class Reply {
 public:
  explicit Reply(std::function<void(Outcome)> respond) : state_(std::make_shared<State>(std::move(respond))) {}
  void operator()(Outcome out) const { state_->answer(std::move(out)); }

 private:
  struct State {
    explicit State(std::function<void(Outcome)> r) : respond(std::move(r)) {}
    ~State() { answer(Outcome::failure("服务异常结束，未能完成请求。")); }
    void answer(Outcome out) {
      if (done.exchange(true)) return;
      if (respond) respond(std::move(out));
    }
    std::function<void(Outcome)> respond;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<State> state_;
};

using Service = void (*)(TaskPool& tasks, const std::string& name, const Json& args, const Reply& reply);

const Outcome& busy() {
  static const Outcome o = Outcome::failure(std::string(kTaskPoolBusyText));
  return o;
}

// Runs slow work off the caller's thread; a full pool answers at once.
void later(TaskPool& tasks, const char* thread_name, const Reply& reply, std::function<void()> body) {
  if (!tasks.submit(std::string(thread_name), std::move(body))) reply(busy());
}

// Runs jobs one after another in the order they were posted, on a thread that lives while
// there is work: the page saves the key on every change, and the last save must win.
class InOrder {
 public:
  explicit InOrder(const char* name) : name_(name) {}
  void post(TaskPool& tasks, const Reply& reply, std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (running_) return;
    running_ = true;
    if (tasks.submit(std::string(name_), [this] { drain(); })) return;
    running_ = false;
    auto refused = std::move(jobs_.back());
    jobs_.pop_back();
    lock.unlock();
    reply(busy());
  }

 private:
  void drain() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) {
          running_ = false;
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // A failing job still answers (its reply does on destruction); the queue goes on.
      try {
        job();
      } catch (const PanicError&) {
      } catch (const std::exception& e) {
        write_panic_log(std::nullopt, std::string(e.what()));
      } catch (...) {
        write_panic_log(std::nullopt, std::nullopt);
      }
    }
  }
  const char* name_;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;
};

InOrder& key_store_queue() {
  static InOrder* q = new InOrder("shell-credential");  // never destroyed: a drain may outlive exit
  return *q;
}

// Window operations run in the order the pages asked for them (moves of a drag add up).
InOrder& window_queue() {
  static InOrder* q = new InOrder("shell-window");
  return *q;
}

void window_operation(TaskPool& tasks, WindowService* windows, const std::string& window, const std::string& name,
                      const Json& args, const Reply& reply) {
  if (!windows) return reply(Outcome::failure("此平台不支持窗口操作：窗口服务未启动。"));
  window_queue().post(tasks, reply,
                      [&tasks, windows, window, name, args, reply] { reply(windows->call(tasks, window, name, args)); });
}

void dialog(TaskPool& tasks, const std::string& name, const Json& args, const Reply& reply, bool save) {
  auto request = shell::read_dialog_request("shell:" + name, args, save);
  later(tasks, "shell-dialog", reply, [request, reply] { reply(Outcome::success(shell::run_file_dialog(request))); });
}

void dialog_open(TaskPool& tasks, const std::string& name, const Json& args, const Reply& reply) {
  dialog(tasks, name, args, reply, false);
}
void dialog_save(TaskPool& tasks, const std::string& name, const Json& args, const Reply& reply) {
  dialog(tasks, name, args, reply, true);
}

void open_url(TaskPool& tasks, const std::string& name, const Json& args, const Reply& reply) {
  ArgReader in("shell:" + name, args);
  auto checked = shell::check_opener_url(in.text("url"));
  if (!checked.url) return reply(Outcome::failure(checked.refusal));
  // Test setting: record instead of handing the address to the desktop.
  if (const char* log = std::getenv("VELKOR_TEST_OPENER_LOG"); log && *log) {
    std::string path = log, url = *checked.url;
    later(tasks, "shell-opener", reply, [path, url, reply] {
      if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%s\n", url.c_str());
        std::fclose(f);
      }
      reply(Outcome::success());
    });
    return;
  }
  std::string error;
  if (!shell::start_process({"xdg-open", *checked.url}, &error))
    return reply(Outcome::failure("无法打开链接：系统没有可用的默认程序。"));
  reply(Outcome::success());
}

void restart(TaskPool& tasks, const std::string&, const Json&, const Reply& reply) {
  reply(Outcome::success());
  shell::schedule_restart();
}

void version(TaskPool& tasks, const std::string&, const Json&, const Reply& reply) { reply(Outcome::success(std::string(config::kVersion))); }

void capabilities(TaskPool& tasks, const std::string&, const Json&, const Reply& reply) { reply(Outcome::success(shell_capabilities())); }

Json key_store_json(const KeyStoreAnswer& a) {
  return Json{{"protected", a.is_protected()}, {"store", shell::key_store_name(a.kind)}};
}

void credential_get(TaskPool& tasks, const std::string&, const Json&, const Reply& reply) {
  key_store_queue().post(tasks, reply, [reply] {
    KeyStoreAnswer a = shell::load_api_key();
    if (!a.ok) return reply(Outcome::failure(a.error));
    Json out = key_store_json(a);
    out["key"] = std::move(a.key);
    reply(Outcome::success(std::move(out)));
  });
}

void credential_set(TaskPool& tasks, const std::string&, const Json& args, const Reply& reply) {
  // The value is never described in an error: it may be the key.
  if (!args.is_object() || !args.contains("key")) return reply(Outcome::failure("缺少要保存的 API Key。"));
  const Json& v = args["key"];
  if (!v.is_string() && !v.is_null()) return reply(Outcome::failure("API Key 必须是文本。"));
  std::string key = v.is_string() ? v.get<std::string>() : std::string();
  key_store_queue().post(tasks, reply, [key = std::move(key), reply] {
    KeyStoreAnswer a = shell::store_api_key(key);
    if (!a.ok) return reply(Outcome::failure(a.error));
    reply(Outcome::success(key_store_json(a)));
  });
}

void update_check(TaskPool& tasks, const std::string&, const Json&, const Reply& reply) {
  later(tasks, "shell-updater", reply, [reply] {
    auto c = shell::check_for_update(config::update_settings());
    if (!c.error.empty()) return reply(Outcome::failure(c.error));
    reply(Outcome::success(c.to_json()));
  });
}

void update_install(TaskPool& tasks, const std::string&, const Json&, const Reply& reply) {
  later(tasks, "shell-updater", reply, [reply] {
    const char* t = std::getenv("VELKOR_TEST_UPDATE_TARGET");
    auto r = shell::install_update(config::update_settings(), t ? std::string(t) : std::string());
    if (!r.error.empty()) return reply(Outcome::failure(r.error));
    reply(Outcome::success(r.to_json()));
  });
}

struct Entry {
  std::string_view name;
  std::string_view operation;
  Service run;
};

const std::vector<Entry>& table() {
  static const std::vector<Entry> t{
      {"dialog_open", op::kDialogOpen, dialog_open},
      {"dialog_save", op::kDialogSave, dialog_save},
      {"open_url", op::kOpenUrl, open_url},
      {"restart", op::kRestart, restart},
      {"version", op::kAppVersion, version},
      {"capabilities", op::kAppCapabilities, capabilities},
      {"credential_get", op::kCredentialGet, credential_get},
      {"credential_set", op::kCredentialSet, credential_set},
      {"update_check", op::kUpdateCheck, update_check},
      {"update_install", op::kUpdateInstall, update_install},
  };
  return t;
}

const Entry* find(std::string_view name) {
  for (const auto& e : table())
    if (e.name == name) return &e;
  return nullptr;
}

}  // namespace

const std::vector<std::string_view>& shell_service_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> n;
    for (const auto& e : table()) n.push_back(e.name);
    return n;
  }();
  return names;
}

std::string_view shell_service_operation(std::string_view name) {
  const Entry* e = find(name);
  return e ? e->operation : std::string_view();
}

Json shell_capabilities() {
  return Json{{"frameless", false},
              {"windowControls", false},
              {"startDragging", false},
              {"alwaysOnTop", false},
              {"nativeDialogs", shell::native_dialogs_available()},
              {"restart", true},
              {"updater", config::update_settings().configured()},
              {"platform", shell::platform_key()}};
}

void run_shell_service(TaskPool& tasks, WindowService* windows, const std::string& window, const std::string& name,
                       const Json& args, std::function<void(Outcome)> respond) {
  Reply reply(std::move(respond));
  if (const std::string_view operation = WindowService::operation(name); !operation.empty()) {
    if (!config::window_may(window, operation))
      return reply(Outcome::failure("窗口“" + window + "”没有调用“shell:" + name + "”的权限。"));
    return window_operation(tasks, windows, window, name, args, reply);
  }
  if (name == "capabilities" && windows && config::window_may(window, op::kAppCapabilities)) {
    Json caps = shell_capabilities();
    caps.update(windows->capabilities());
    return reply(Outcome::success(std::move(caps)));
  }
  const Entry* e = find(name);
  if (!e) return reply(Outcome::failure(CommandTable::not_found_text("shell:" + name)));
  if (!config::window_may(window, e->operation))
    return reply(Outcome::failure("窗口“" + window + "”没有调用“shell:" + name + "”的权限。"));
  try {
    e->run(tasks, name, args, reply);
  } catch (const ArgError& err) {
    reply(Outcome::failure(err.what()));
  } catch (const PanicError& err) {
    reply(Outcome::failure("服务内部错误：" + std::string(err.what())));
  } catch (const std::exception& err) {
    reply(Outcome::failure("服务内部错误：" + std::string(err.what())));
  }
}

}  // namespace velkor
