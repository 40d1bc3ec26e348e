// The composition root, and the only file that includes every folder: each state object is
// built once here and handed to the code that uses it (command bodies capture it when they are
// bound), so nothing is looked up by type at run time. No folder library links this one.
#include "app/run.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "configuration/embedded_files.hpp"
#include "ai/ai_state.hpp"
#include "ai/commands.hpp"
#include "busevt/bin_bus.hpp"
#include "lib/command.hpp"
#include "lib/events.hpp"
#include "net/commands.hpp"
#include "net/net_manager.hpp"
#include "parser/commands.hpp"
#include "pipeline/commands.hpp"
#include "pipeline/ingest.hpp"
#include "pipeline/send_data.hpp"
#include "serial/commands.hpp"
#include "serial/send.hpp"
#include "serial/serial_manager.hpp"
#include "busevt/link_status.hpp"
#include "serial/port_watcher.hpp"
#include "lib/panic.hpp"
#include "lib/startup.hpp"
#include "shell/instance_door.hpp"
#include "shell/launch_page.hpp"
#include "shell/options.hpp"
#include "shell/server.hpp"
#include "shell/services/process.hpp"
#include "shell/services/services.hpp"
#include "shell/services/windows.hpp"
#include "shell/signals.hpp"
#include "shell/window.hpp"

namespace velkor {
namespace {

// Detached workers may still be running: leave without running destructors.
[[noreturn]] void leave(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// A start on the port of a program that runs: that program's answer, as this start's last line.
[[noreturn]] void report_shown(const shell::ShowReply& reply, std::uint16_t port) {
  const std::string running = "velkor-rezu: already running on 127.0.0.1:" + std::to_string(port);
  switch (reply.kind) {
    case shell::ShowReply::Kind::Opened:
      std::cout << running << "; its main window was opened again." << std::endl;
      leave(0);
    case shell::ShowReply::Kind::Raised:
      std::cout << running << "; its main window was brought to the front." << std::endl;
      leave(0);
    case shell::ShowReply::Kind::Failed:
      break;
  }
  std::cerr << running << ", but its main window could not be shown: " << reply.reason << "\n";
  leave(1);
}

// A later start asks for the main window: where it is open it comes to the front, else it is
// opened again in the program's own browser with a one-time code of the main window, as the
// desktop widget windows are. Where one is on its way already (another start asked for it a
// moment ago and its page has not come yet), that one is this start's too: no second opens.
shell::ShowReply show_main_window(shell::Server& server, WindowService& windows, const std::string& fragment) {
  using Kind = shell::ShowReply::Kind;
  using Refused = shell::WindowCode::Refused;
  auto page = std::make_shared<std::shared_ptr<shell::LaunchPage>>();
  const shell::WindowCode code = server.grant_window_code("main", {}, [page]() {
    if (*page) (*page)->remove();
  });
  if (code.refused == Refused::Opening) return {Kind::Opened, {}};
  if (code.refused != Refused::No) {
    if (windows.raise("main")) return {Kind::Raised, {}};
    return {Kind::Failed, "it is open, but it could not be brought to the front"};
  }
  // a window that does not start takes its code back: the next start tries again
  auto not_started = [&](std::string reason) {
    server.withdraw_window_code(code.code);
    if (*page) (*page)->remove();
    return shell::ShowReply{Kind::Failed, std::move(reason)};
  };
  try {
    *page = shell::LaunchPage::create("http://127.0.0.1:" + std::to_string(server.port()) +
                                      "/?window-code=" + code.code + fragment);
  } catch (const std::runtime_error& e) {
    return not_started(e.what());
  }
  if (!shell::open_more_window((*page)->file_url(), server.port())) return not_started("no window could be started");
  return {Kind::Opened, {}};
}

// The state objects, each handed to the parts that use it: every source feeds the one
// pipeline, which publishes on the bus; both links report on the one status board.
// Received chunks are ingested and sent on workers of their own, in the order they came.
void bind_state_commands(CommandTable& table, const std::shared_ptr<shell::ShellApp>& app) {
  auto bus = std::make_shared<BinBus>(BinBus::Delivery::Staged);
  auto links = std::make_shared<LinkStatusBoard>();
  auto capture = std::make_shared<Pipeline>(bus);
  start_ingest_stage(*capture);
  auto serial = std::make_shared<SerialManager>(capture, links);
  auto net = std::make_shared<NetManager>(capture, links);
  bind_capture_commands(table, CaptureParts{capture, bus, links, std::make_shared<DemoSource>(capture)});
  bind_parser_commands(table, parser_engine_access(capture));
  bind_serial_commands(table, serial);
  bind_net_commands(table, net);
  // An active network link sends alone; the serial port only when none is active.
  bind_send_data(
      table, [app, net](std::span<const std::uint8_t> bytes) { return net_send_and_report(app, *net, bytes); },
      [app, serial](std::span<const std::uint8_t> bytes) { return serial_send_and_report(app, *serial, bytes); });
  bind_ai_commands(table, std::make_shared<ai::AiState>());
}

// The table of embedded page files is read on a thread with an 8 MiB stack; a fatal error
// there ends the program with exit code 101.
const EmbeddedFiles& read_embedded_files() {
  const EmbeddedFiles* files = nullptr;
  const bool context_ok = run_on_thread_with_stack(std::string("app-context"), 8u << 20, [&files]() {
    const EmbeddedFiles& table_of_files = embedded_files();
    VK_ASSERT(find_embedded_file(table_of_files, "/index.html") != nullptr);
    files = &table_of_files;
  });
  if (!context_ok || !files) {
    std::cerr << "velkor-rezu: creating the generated application context failed fatally\n";
    leave(101);
  }
  return *files;
}

// The server takes its port, or the start ends here.
void listen_or_leave(shell::Server& server, const shell::Options& opts) {
  try {
    server.listen();
  } catch (const shell::PortInUse& e) {
    // The program that runs there brings its main window back instead (it opened one of its
    // own; asked for none, this start has nothing to bring).
    if (!opts.no_window) {
      if (const auto reply = shell::ask_running_program(opts.port, std::chrono::seconds(10)))
        report_shown(*reply, opts.port);
    }
    std::cerr << e.what() << "\n";
    leave(1);
  } catch (const shell::ShellError& e) {
    std::cerr << e.what() << "\n";
    leave(1);
  }
}

// The window service (X11 when the program shows its own window) grants its windows' codes
// through the server and needs its port: the shell services are bound once it listens,
// before it lets any page in.
std::shared_ptr<WindowService> bind_window_service(CommandTable& table, shell::Server& server,
                                                   const std::shared_ptr<shell::ShellApp>& app,
                                                   const shell::Options& opts) {
  std::string no_display = "程序以 --no-window 启动，没有自己的窗口";
  std::unique_ptr<shell::x11::Display> display;
  if (!opts.no_window) display = shell::x11::Display::open(&no_display);
  auto windows = std::make_shared<WindowService>(
      std::move(display), no_display,
      WindowLaunch{
          [&server](const std::string& label, const std::string& opener) {
            return server.grant_window_code(label, opener);
          },
          server.port(),
          [&server](const std::string& label, const std::string& title) { server.set_window_title(label, title); },
          [app](const Json& request) { return app->emit_to_window("main", events::kOpenWindow, request); }});
  bind_shell_services(table, windows);
  return windows;
}

// The addresses the program is reached at once its server runs.
struct Addresses {
  // The page reads "#safe" from its address; a redirect keeps the fragment.
  std::string fragment;
  std::string url;
  // Only the program's own browser gets the address that says so (see kOwnBrowserCookie).
  std::string own_url;
};

Addresses addresses_of(const shell::Server& server, const shell::Options& opts) {
  Addresses a;
  a.fragment = opts.safe_mode ? "#safe" : "";
  a.url = server.launch_url() + a.fragment;
  a.own_url = server.own_launch_url() + a.fragment;
  return a;
}

// The first line of output, flushed. Test setting: the printed address is the own browser's
// too, so that a test's browser runs widget frames as the program's window does.
void print_address(const Addresses& at) {
  const char* trust_printed = std::getenv("VELKOR_TEST_OWN_BROWSER");
  const bool print_own = trust_printed && std::string_view(trust_printed) == "1";
  std::cout << (print_own ? at.own_url : at.url) << std::endl;
}

// The window gets the address through a private file, never on its command line. Files an
// earlier run could not remove (it was killed) go first. None when no window is to open.
std::shared_ptr<shell::LaunchPage> make_launch_page(shell::Server& server, const shell::Options& opts,
                                                    const Addresses& at) {
  shell::remove_stale_launch_pages();
  std::shared_ptr<shell::LaunchPage> launch_page;
  if (!opts.no_window && shell::window_available()) {
    try {
      // written for the program's own Chromium when it is there; open_window points it at the
      // plain address where the default browser gets it instead
      launch_page = shell::LaunchPage::create(
          shell::plan_window(at.url, server.port()).kind == shell::WindowKind::AppWindow ? at.own_url : at.url);
      server.on_launch_used([launch_page]() { launch_page->remove(); });
    } catch (const std::runtime_error& e) {
      std::cerr << e.what() << "\n";
    }
  }
  return launch_page;
}

// Opens the app window on the launch page. Closing it ends the program, except when a restart
// closed it: then the restart waits for the browser to let go of its profile before the new
// image starts. The door a later start brings the main window back through, when it opened.
// `url`, `server` and `windows` outlive the window.
std::unique_ptr<shell::InstanceDoor> open_app_window(const std::shared_ptr<shell::LaunchPage>& launch_page,
                                                     const std::string& url, shell::Server& server,
                                                     const std::shared_ptr<WindowService>& windows,
                                                     const std::string& fragment) {
  struct WindowState {
    std::mutex mutex;
    std::condition_variable closed_cv;
    bool closed = false;
    bool restarting = false;
  };
  std::unique_ptr<shell::InstanceDoor> door;
  auto window = std::make_shared<WindowState>();
  auto for_browser = [launch_page, &url]() {
    // a page that cannot be rewritten goes: the printed address still opens the program
    if (!launch_page->rewrite(url)) launch_page->remove();
    return launch_page->file_url();
  };
  const shell::WindowKind kind = shell::open_window(
      launch_page->file_url(), for_browser,
      [window, launch_page]() {
        launch_page->remove();
        std::unique_lock lock(window->mutex);
        window->closed = true;
        window->closed_cv.notify_all();
        if (!window->restarting) leave(0);
      },
      server.port());
  if (kind == shell::WindowKind::None) launch_page->remove();
  windows->set_app_window(kind == shell::WindowKind::AppWindow);
  if (kind != shell::WindowKind::None) {
    // A later start on this port brings the main window back through this door.
    std::string why;
    door = shell::InstanceDoor::open(
        server.port(), [&server, windows, fragment]() { return show_main_window(server, *windows, fragment); }, &why);
    if (!door) std::cerr << "velkor-rezu: a later start cannot bring the main window back: " << why << "\n";
  }
  if (kind == shell::WindowKind::AppWindow) {
    shell::set_before_restart([window]() {
      {
        std::lock_guard lock(window->mutex);
        window->restarting = true;
      }
      shell::close_app_window();
      std::unique_lock lock(window->mutex);
      window->closed_cv.wait_for(lock, std::chrono::seconds(5), [&] { return window->closed; });
    });
  }
  return door;
}

void start_demo(CommandTable& table) {
  Call demo;
  demo.cmd = "demo_start";
  demo.args = Json::object();
  demo.window = "main";
  demo.respond = [](Outcome) {};
  table.dispatch(std::move(demo));
}

}  // namespace

int run(int argc, char** argv) {
  install_panic_hook();
  apply_browser_arguments_default();

  const shell::Options opts = shell::parse_options(argc, argv, std::getenv("VELKOR_PORT"));
  if (opts.help) {
    std::cout << shell::usage_text();
    return 0;
  }
  if (!opts.error.empty()) {
    std::cerr << "velkor-rezu: " << opts.error << "\n" << shell::usage_text();
    return 2;
  }

  // Before any thread exists, so that every thread inherits the signal setup.
  shell::prepare_process_signals();

  auto app = std::make_shared<shell::ShellApp>();
  CommandTable table(app);
  bind_state_commands(table, app);

  shell::Server server(table, app, read_embedded_files(), opts.port);
  listen_or_leave(server, opts);
  const std::shared_ptr<WindowService> windows = bind_window_service(table, server, app, opts);
  server.start();
  const Addresses at = addresses_of(server, opts);
  print_address(at);

  const std::shared_ptr<shell::LaunchPage> launch_page = make_launch_page(server, opts, at);
  shell::start_signal_watcher([launch_page](int) {
    if (launch_page) launch_page->remove();
    shell::close_app_window();
    leave(0);
  });
  spawn_port_watcher(app);
  std::unique_ptr<shell::InstanceDoor> door;
  if (launch_page) door = open_app_window(launch_page, at.url, server, windows, at.fragment);

  if (opts.demo) start_demo(table);
  table.run_command_thread();
  leave(0);
}

}  // namespace velkor
