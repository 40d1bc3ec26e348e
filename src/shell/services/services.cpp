#include "shell/services/services.hpp"

#include <cstdio>
#include <cstdlib>

#include "configuration/app_config.hpp"
#include "configuration/permissions.hpp"
#include "shell/services/credentials.hpp"
#include "shell/services/dialogs.hpp"
#include "shell/services/opener.hpp"
#include "shell/services/process.hpp"
#include "shell/services/spawn.hpp"
#include "shell/services/updater.hpp"
#include "shell/services/windows.hpp"

namespace velkor {

namespace {

using shell::KeyStoreAnswer;

constexpr std::string_view kPrefix = "shell:";

Outcome dialog(Invocation& inv, bool save) {
  return Outcome::success(shell::run_file_dialog(shell::read_dialog_request(inv.call.cmd, inv.call.args, save)));
}

Outcome dialog_open(Invocation& inv) { return dialog(inv, false); }
Outcome dialog_save(Invocation& inv) { return dialog(inv, true); }

Outcome open_url(Invocation& inv) {
  auto checked = shell::check_opener_url(inv.args.text("url"));
  if (!checked.url) return Outcome::failure(checked.refusal);
  // Test setting: record instead of handing the address to the desktop.
  if (const char* log = std::getenv("VELKOR_TEST_OPENER_LOG"); log && *log) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%s\n", checked.url->c_str());
      std::fclose(f);
    }
    return Outcome::success();
  }
  std::string error;
  if (!shell::start_process({"xdg-open", *checked.url}, &error))
    return Outcome::failure("无法打开链接：系统没有可用的默认程序。");
  return Outcome::success();
}

// The answer goes out before the restart begins (the restart waits a moment first).
Outcome restart(Invocation&) {
  shell::schedule_restart();
  return Outcome::success();
}

Outcome version(Invocation&) { return Outcome::success(std::string(config::kVersion)); }

// What the shell offers, and whether the calling page runs in the program's own browser (only
// there do the browser's own settings keep untrusted frames off the network).
Json capabilities_for(const Invocation& inv, Json caps) {
  caps["ownBrowser"] = inv.call.own_browser;
  return caps;
}

Outcome capabilities(Invocation& inv) { return Outcome::success(capabilities_for(inv, shell_capabilities())); }

Json key_store_json(const KeyStoreAnswer& a) {
  return Json{{"protected", a.is_protected()}, {"store", shell::key_store_name(a.kind)}};
}

Outcome credential_get(Invocation&) {
  KeyStoreAnswer a = shell::load_api_key();
  if (!a.ok) return Outcome::failure(a.error);
  Json out = key_store_json(a);
  out["key"] = std::move(a.key);
  return Outcome::success(std::move(out));
}

Outcome credential_set(Invocation& inv) {
  // The value is never described in an error: it may be the key.
  const Json& args = inv.call.args;
  if (!args.is_object() || !args.contains("key")) return Outcome::failure("缺少要保存的 API Key。");
  const Json& v = args["key"];
  if (!v.is_string() && !v.is_null()) return Outcome::failure("API Key 必须是文本。");
  KeyStoreAnswer a = shell::store_api_key(v.is_string() ? v.get<std::string>() : std::string());
  if (!a.ok) return Outcome::failure(a.error);
  return Outcome::success(key_store_json(a));
}

Outcome update_check(Invocation&) {
  auto c = shell::check_for_update(config::update_settings());
  if (!c.error.empty()) return Outcome::failure(c.error);
  return Outcome::success(c.to_json());
}

Outcome update_install(Invocation&) {
  const char* t = std::getenv("VELKOR_TEST_UPDATE_TARGET");
  auto r = shell::install_update(config::update_settings(), t ? std::string(t) : std::string());
  if (!r.error.empty()) return Outcome::failure(r.error);
  return Outcome::success(r.to_json());
}

struct Entry {
  std::string_view name;  // after "shell:"; also its name in the permission list
  Runs runs;
  const char* thread;  // the pool thread's name (Task), the lane (Lane)
  Outcome (*body)(Invocation&);
};

// Dialogs, the desktop opener and the updater wait on other programs or the network: task
// pool. The key store runs in one lane, since the page saves the key on every change and the
// last save must win. The window operations are bound beside these (bind_shell_services).
const std::vector<Entry>& table() {
  static const std::vector<Entry> t{
      {"dialog_open", Runs::Task, "shell-dialog", dialog_open},
      {"dialog_save", Runs::Task, "shell-dialog", dialog_save},
      {"open_url", Runs::Task, "shell-opener", open_url},
      {"restart", Runs::Caller, nullptr, restart},
      {"version", Runs::Caller, nullptr, version},
      {"capabilities", Runs::Caller, nullptr, capabilities},
      {"credential_get", Runs::Lane, "shell-credential", credential_get},
      {"credential_set", Runs::Lane, "shell-credential", credential_set},
      {"update_check", Runs::Task, "shell-updater", update_check},
      {"update_install", Runs::Task, "shell-updater", update_install},
  };
  return t;
}

}  // namespace

const std::vector<std::string_view>& shell_service_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> n;
    for (const auto& e : table()) n.push_back(e.name);
    for (std::string_view w : WindowService::operations()) n.push_back(w);
    return n;
  }();
  return names;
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

void bind_shell_services(CommandTable& commands, std::shared_ptr<WindowService> windows) {
  auto add = [&commands](std::string_view name, Runs runs, const char* thread, CommandHandler body) {
    CommandEntry entry;
    entry.name = std::string(kPrefix) + std::string(name);
    entry.runs = runs;
    entry.handler = std::move(body);
    entry.window_may = [name](std::string_view window) { return config::window_may(window, name); };
    if (thread) entry.thread = thread;
    commands.add(std::move(entry));
  };
  for (const Entry& e : table()) {
    CommandHandler body = e.body;
    if (e.body == capabilities && windows) {
      body = [windows](Invocation& inv) {
        Json caps = shell_capabilities();
        caps.update(windows->capabilities());
        return Outcome::success(capabilities_for(inv, std::move(caps)));
      };
    }
    add(e.name, e.runs, e.thread, std::move(body));
  }
  // Window operations run in the order the pages asked for them (moves of a drag add up).
  for (std::string_view w : WindowService::operations()) {
    add(w, Runs::Lane, "shell-window", [windows, name = std::string(w)](Invocation& inv) {
      if (!windows) return Outcome::failure("此平台不支持窗口操作：窗口服务未启动。");
      return windows->call(inv.table.tasks(), inv.call.window, name, inv.call.args);
    });
  }
}

}  // namespace velkor
