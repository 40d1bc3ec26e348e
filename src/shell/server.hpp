// The loopback server: HTTP for the page's files and the launch exchange, a WebSocket at
// /ipc for commands, events and the binary channel. 127.0.0.1 only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "configuration/embedded_files.hpp"
#include "lib/command.hpp"
#include "shell/admission.hpp"
#include "shell/hub.hpp"
#include "shell/outbox.hpp"

namespace velkor::shell {

// The server could not start (busy port, ...); what() is the line for standard error.
class ShellError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The port is taken (by a running velkor-rezu, most likely).
class PortInUse : public ShellError {
 public:
  using ShellError::ShellError;
};

struct ServerLimits {
  // One text frame from a page (save_binary_file carries its bytes as JSON numbers).
  std::size_t max_inbound_bytes = 64u << 20;
  OutboxLimits outbox;
  CallFlowLimits calls;
  // What one window's pages may emit to every page, all its connections together.
  EmitLimits emits;
  // Open connections (HTTP and WebSocket); 0: connection_cap_for(the open-file limit).
  std::size_t max_connections = 0;
  // The text of small calls with heavy arguments read at once, for the whole program (large
  // ones are read one at a time; HeavyCallGate).
  std::size_t heavy_call_room = 8u << 20;
  // A large call the gate let in whose message is not in whole within the grace plus the time
  // its size takes at the floor rate (counted while it holds its turn) loses the turn and is
  // answered too_slow_text: a page that trickles its call holds no other page's for longer.
  std::size_t turn_floor_rate = 1u << 20;  // bytes per second
  std::chrono::milliseconds turn_grace = std::chrono::seconds(10);
  // A page that neither sends anything nor takes anything of what is sent to it for this long
  // is dropped; quiet for half of it, it is pinged. A page whose call waits for the gate is
  // quiet too once nothing more of it comes, unless it sent a MiB past where it began to wait.
  std::chrono::milliseconds quiet_limit = std::chrono::seconds(60);
  // Desktop widget windows alive at once, and how long a code not swapped or a ticket no page
  // uses lasts (WindowAdmissions).
  std::size_t max_widget_windows = 32;
  std::chrono::milliseconds widget_window_grace = std::chrono::seconds(15);
};

// How many connections fit under an open-file limit while a reserve of descriptors stays
// for files, links, the page's own connections and the libraries.
std::size_t connection_cap_for(std::uint64_t open_file_limit);

struct ServerStats {
  std::uint64_t refused = 0;         // requests answered 403
  std::uint64_t dropped_binary = 0;  // binary frames a slow page did not get
  std::uint64_t dropped_events = 0;
  std::uint64_t malformed = 0;  // page texts that were neither a call nor an emit
  std::size_t connections = 0;  // open WebSocket connections
};

class Server {
 public:
  Server(CommandTable& table, std::shared_ptr<ShellApp> app, const EmbeddedFiles& files, std::uint16_t port,
         ServerLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1:port (0: any free port). A busy port throws ShellError; never another port.
  void listen();
  // Serves on a thread of its own ("shell-io").
  void start();
  // Closes every connection and stops that thread.
  void stop();

  std::uint16_t port() const;
  // http://127.0.0.1:PORT/?launch=CODE
  std::string launch_url() const;
  const std::string& launch_code() const;
  // The launch address for the program's own browser: it also hands out the own-browser cookie.
  std::string own_launch_url() const;
  // The cookie's value. A new one nobody holds after a break-in: the spent launch code came
  // back without the cookie (every page is then closed and every request gets a page that
  // says to restart).
  std::string session_secret() const;
  // Runs once, on the server's thread, when the launch code is swapped for the cookie (at
  // once when that already happened).
  void on_launch_used(std::function<void()> hook);
  // A one-time code for a window this program opens, which the window `opener` asks for: its
  // page swaps it at "/?window-code=CODE" for a new ticket of `label` and the session cookie;
  // `on_used` runs then, once, on the server's thread (the launch page of a main window opened
  // again goes then). None while a page of that label is connected (the window is open), and a
  // code is refused when one is by the time it comes back; none beyond the desktop widget
  // windows that may live at once.
  // For "main", none either while a main window is on its way (Refused::Opening).
  WindowCode grant_window_code(const std::string& label, const std::string& opener = "main",
                               std::function<void()> on_used = {});
  // Takes back a code whose window could not be started.
  void withdraw_window_code(const std::string& code);
  // The window of that label is shown with this title from its page's first load on.
  void set_window_title(const std::string& label, std::string title);
  ServerStats stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velkor::shell
