// Test client for the shell: plain HTTP requests, the launch-code exchange, a WebSocket
// client that sends calls and collects answers, events and binary frames, and a handle on
// the real executable. Header-only; every test file that includes it compiles Beast.
//
//   velkor::testing::ExeProcess exe(VELKOR_EXE);            // --no-window --port 0
//   auto ws = exe.connect();                                // launch exchange + /ipc?window=main
//   velkor::Json answer = ws->call("hex_fetch", {{"start", 0}, {"end", 16}});
//   // answer is {"id":n,"ok":...} or {"id":n,"err":"..."}
//   velkor::Json payload = ws->next_event("serial:state");
//   std::vector<std::uint8_t> frame = ws->next_binary();
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "tests/common/loopback_socket.hpp"

extern char** environ;

namespace velkor::testing {

using Json = nlohmann::json;
using namespace std::chrono_literals;

inline std::string loopback_authority(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// ---- HTTP ----

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names; repeated names keep the last
  std::string body;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// One GET (or another method) on 127.0.0.1:port. `headers` are added as given; Host is
// 127.0.0.1:port unless `headers` sets one.
inline HttpReply http_request(std::uint16_t port, const std::string& target,
                              const std::vector<std::pair<std::string, std::string>>& headers = {},
                              boost::beast::http::verb method = boost::beast::http::verb::get) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  boost::asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(30s);
  stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port));
  http::request<http::string_body> req(method, target, 11);
  req.set(http::field::host, loopback_authority(port));
  for (const auto& [k, v] : headers) req.set(k, v);
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(512u << 20);
  if (method == http::verb::head) parser.skip(true);
  http::read(stream, buffer, parser);
  auto res = parser.release();
  HttpReply out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.headers[name] = std::string(f.value());
  }
  out.body = std::move(res.body());
  beast::error_code ignored;
  stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  return out;
}

// The window ticket in the address a code exchange sends the window to ("/?ticket=T...").
inline std::string ticket_of_location(const std::string& location) {
  constexpr std::string_view key = "/?ticket=";
  if (location.rfind(key, 0) != 0) throw std::runtime_error("no window ticket in " + location);
  return location.substr(key.size(),
                         location.find('#') == std::string::npos ? std::string::npos : location.find('#') - key.size());
}

struct LaunchGrant {
  std::string cookie;  // "velkor_session=<secret>"
  std::string ticket;  // the main window's
};

// Swaps the launch code for the session cookie and the main window's ticket.
inline LaunchGrant launch_exchange(std::uint16_t port, const std::string& code) {
  HttpReply r = http_request(port, "/?launch=" + code);
  if (r.status != 302) throw std::runtime_error("launch exchange answered " + std::to_string(r.status));
  const std::string cookie = r.header("set-cookie");
  const auto semi = cookie.find(';');
  if (cookie.rfind("velkor_session=", 0) != 0) throw std::runtime_error("launch exchange set no session cookie");
  return LaunchGrant{cookie.substr(0, semi), ticket_of_location(r.header("location"))};
}

// Swaps the launch code for the session cookie; returns "velkor_session=<secret>".
inline std::string exchange_launch_code(std::uint16_t port, const std::string& code) {
  return launch_exchange(port, code).cookie;
}

// Swaps a window's one-time code ("/?window-code=CODE") for its ticket.
inline std::string redeem_window_code(std::uint16_t port, const std::string& cookie, const std::string& code) {
  HttpReply r = http_request(port, "/?window-code=" + code, {{"Cookie", cookie}});
  if (r.status != 302) throw std::runtime_error("window code exchange answered " + std::to_string(r.status));
  return ticket_of_location(r.header("location"));
}

// ---- WebSocket ----

struct WsOptions {
  std::string cookie;  // "velkor_session=..."; empty sends none
  std::string window = "main";
  std::optional<std::string> host;           // default 127.0.0.1:PORT
  std::optional<std::string> origin;         // default http://127.0.0.1:PORT; "" sends none
  std::optional<int> receive_buffer;         // SO_RCVBUF, to make a stalled page fill up quickly
  bool raw_text = false;                     // keep text messages unparsed (for next_text), e.g. huge answers
  bool paused = false;                       // read nothing until resume_reading (pause_reading lets one message in)
  std::size_t keep_events_up_to = SIZE_MAX;  // larger events are only counted (events_seen): a flood of large ones
  std::size_t read_bytes_per_second = 0;     // a page that takes its messages no faster than this (0: as they come)
  std::string ticket;                        // the window's ticket; empty sends none
};

// The upgrade was answered with something else than 101.
class WsRefused : public std::runtime_error {
 public:
  WsRefused(int status, const std::string& what) : std::runtime_error(what), status(status) {}
  int status;
};

class WsClient {
 public:
  WsClient(std::uint16_t port, WsOptions options)
      : ws_(ioc_),
        raw_text_(options.raw_text),
        keep_events_up_to_(options.keep_events_up_to),
        read_rate_(options.read_bytes_per_second) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    namespace websocket = beast::websocket;
    auto& tcp = beast::get_lowest_layer(ws_);
    tcp.expires_after(30s);
    if (options.receive_buffer) {
      tcp.socket().open(boost::asio::ip::tcp::v4());
      tcp.socket().set_option(boost::asio::socket_base::receive_buffer_size(*options.receive_buffer));
    }
    tcp.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port));
    // As a browser's socket: a message that leaves in two pieces never waits for the
    // program's delayed acknowledgement of the first.
    tcp.socket().set_option(boost::asio::ip::tcp::no_delay(true));
    local_port_ = tcp.socket().local_endpoint().port();
    const std::string origin = options.origin.value_or("http://" + loopback_authority(port));
    const std::string cookie = options.cookie;
    ws_.set_option(websocket::stream_base::decorator([origin, cookie](websocket::request_type& req) {
      if (!origin.empty()) req.set(http::field::origin, origin);
      if (!cookie.empty()) req.set(http::field::cookie, cookie);
    }));
    websocket::response_type res;
    beast::error_code ec;
    ws_.handshake(res, options.host.value_or(loopback_authority(port)),
                  "/ipc?window=" + options.window + (options.ticket.empty() ? "" : "&ticket=" + options.ticket), ec);
    if (ec) {
      throw WsRefused(static_cast<int>(res.result_int()),
                      "WebSocket upgrade failed: " + ec.message() + " (HTTP " + std::to_string(res.result_int()) + ")");
    }
    tcp.expires_never();
    ws_.read_message_max(1u << 30);
    if (options.paused) {
      paused_ = read_parked_ = true;
    } else {
      do_read();
    }
    thread_ = std::thread([this] { ioc_.run(); });
  }

  ~WsClient() {
    ioc_.stop();
    if (thread_.joinable()) thread_.join();
  }
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Sends {id, cmd, args}; returns the id.
  std::uint64_t send_call(const std::string& cmd, const Json& args = Json::object()) {
    const std::uint64_t id = next_id_++;
    send_text(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    return id;
  }
  void send_emit(const std::string& event, const Json& payload) {
    send_text(Json{{"emit", event}, {"payload", payload}}.dump());
  }
  void send_text(std::string text) {
    ++unsent_;
    boost::asio::post(ioc_, [this, t = std::move(text)]() mutable {
      writes_.push_back(std::move(t));
      if (writes_.size() == 1) do_write();
    });
  }

  // The answer object {"id", "ok"} / {"id", "err"} of call `id`.
  Json await_answer(std::uint64_t id, std::chrono::milliseconds timeout = 30s) {
    std::unique_lock lk(mutex_);
    if (!cv_.wait_for(lk, timeout, [&] { return answers_.count(id) || closed_; }) || !answers_.count(id)) {
      throw std::runtime_error("no answer for call " + std::to_string(id) +
                               (closed_ ? " (connection closed: " + close_error_ + ")" : ""));
    }
    Json a = answers_[id];
    answers_.erase(id);
    return a;
  }
  Json call(const std::string& cmd, const Json& args = Json::object(), std::chrono::milliseconds timeout = 30s) {
    return await_answer(send_call(cmd, args), timeout);
  }
  // Ids in the order their answers arrived.
  std::vector<std::uint64_t> answer_order() const {
    std::lock_guard lk(mutex_);
    return answer_order_;
  }

  // The payload of the next event with this name (events of other names stay queued).
  Json next_event(const std::string& name, std::chrono::milliseconds timeout = 30s) {
    std::unique_lock lk(mutex_);
    std::optional<Json> found;
    auto take = [&] {
      for (auto it = events_.begin(); it != events_.end(); ++it) {
        if ((*it)["event"] == name) {
          found = (*it)["payload"];
          events_.erase(it);
          return true;
        }
      }
      return closed_;
    };
    if (!cv_.wait_for(lk, timeout, take) || !found) throw std::runtime_error("no event " + name);
    return *found;
  }
  // True when an event with this name arrives within `wait` (it is consumed).
  bool saw_event(const std::string& name, std::chrono::milliseconds wait) {
    try {
      next_event(name, wait);
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }

  std::vector<std::uint8_t> next_binary(std::chrono::milliseconds timeout = 30s) {
    std::unique_lock lk(mutex_);
    if (!cv_.wait_for(lk, timeout, [&] { return !binaries_.empty() || closed_; }) || binaries_.empty()) {
      throw std::runtime_error("no binary frame");
    }
    auto b = std::move(binaries_.front());
    binaries_.pop_front();
    return b;
  }
  // The next text message as it came (with WsOptions::raw_text).
  std::string next_text(std::chrono::milliseconds timeout = 30s) {
    std::unique_lock lk(mutex_);
    if (!cv_.wait_for(lk, timeout, [&] { return !texts_.empty() || closed_; }) || texts_.empty()) {
      throw std::runtime_error("no text message");
    }
    std::string t = std::move(texts_.front());
    texts_.pop_front();
    return t;
  }

  // While paused from the start: whether an answer (a text frame that begins {"id" or {"err")
  // waits unread in the socket, past any events before it, within `wait`. Reads nothing.
  bool answer_waiting(std::chrono::milliseconds wait) {
    const int fd = boost::beast::get_lowest_layer(ws_).socket().native_handle();
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::vector<std::uint8_t> buf(1u << 16);
    do {
      const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_PEEK | MSG_DONTWAIT);
      // The server's frames are unmasked: two bytes, then a 16- or 64-bit length when needed.
      for (std::size_t i = 0; n > 0 && i + 2 <= static_cast<std::size_t>(n);) {
        std::uint64_t len = buf[i + 1] & 0x7f;
        std::size_t head = 2;
        if (len == 126 && i + 4 <= static_cast<std::size_t>(n)) {
          len = (std::uint64_t{buf[i + 2]} << 8) | buf[i + 3];
          head = 4;
        } else if (len == 127 && i + 10 <= static_cast<std::size_t>(n)) {
          len = 0;
          for (int k = 0; k < 8; ++k) len = (len << 8) | buf[i + 2 + k];
          head = 10;
        } else if (len >= 126) {
          break;
        }
        const std::string_view start(
            reinterpret_cast<const char*>(buf.data()) + i + head,
            std::min<std::size_t>(6, static_cast<std::size_t>(n) - std::min<std::size_t>(n, i + head)));
        if (start.rfind("{\"id\"", 0) == 0 || start.rfind("{\"err\"", 0) == 0) return true;
        i += head + len;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  // The client's end of the connection, as the server sees it.
  std::uint16_t local_port() const { return local_port_; }
  // Messages handed to send_text and not written out yet.
  std::size_t unsent() const { return unsent_.load(); }
  // Events that arrived (kept or not).
  std::size_t events_seen() const {
    std::lock_guard lk(mutex_);
    return events_seen_;
  }

  std::size_t binary_count() const {
    std::lock_guard lk(mutex_);
    return binaries_.size();
  }

  // A stalled page: stops reading (what the server sends piles up) until resume_reading.
  void pause_reading() {
    std::lock_guard lk(mutex_);
    paused_ = true;
  }
  void resume_reading() {
    boost::asio::post(ioc_, [this] {
      bool restart = false;
      {
        std::lock_guard lk(mutex_);
        paused_ = false;
        restart = read_parked_;
        read_parked_ = false;
      }
      // A paced page reads at its rate from here on, not in a rush to make up for the pause.
      read_bytes_ = 0;
      if (restart) do_read();
    });
  }

  // Waits until the server closed the connection.
  bool wait_closed(std::chrono::milliseconds timeout = 30s) {
    std::unique_lock lk(mutex_);
    return cv_.wait_for(lk, timeout, [&] { return closed_; });
  }
  bool closed() const {
    std::lock_guard lk(mutex_);
    return closed_;
  }
  // The code of the server's close frame (0 when it sent none).
  int close_code() const {
    std::lock_guard lk(mutex_);
    return close_code_;
  }

 private:
  void do_read() {
    ws_.async_read(buffer_, [this](boost::beast::error_code ec, std::size_t n) {
      if (ec) {
        std::lock_guard lk(mutex_);
        if (ec == boost::beast::websocket::error::closed) close_code_ = ws_.reason().code;
        close_error_ = ec.message();
        closed_ = true;
        cv_.notify_all();
        return;
      }
      const bool text = ws_.got_text();
      std::string data = boost::beast::buffers_to_string(buffer_.data());
      buffer_.consume(buffer_.size());
      {
        std::lock_guard lk(mutex_);
        if (text && raw_text_) {
          texts_.push_back(std::move(data));
        } else if (text && data.size() > keep_events_up_to_ && data.rfind("{\"event\"", 0) == 0) {
          ++events_seen_;
        } else if (text) {
          Json msg = Json::parse(data, nullptr, false);
          if (msg.is_object() && msg.contains("id")) {
            const auto id = msg["id"].is_number_unsigned() ? msg["id"].get<std::uint64_t>() : 0;
            answer_order_.push_back(id);
            answers_[id] = std::move(msg);
          } else if (msg.is_object() && msg.contains("event")) {
            ++events_seen_;
            events_.push_back(std::move(msg));
          }
        } else {
          binaries_.emplace_back(data.begin(), data.end());
        }
        cv_.notify_all();
        if (paused_) {
          read_parked_ = true;
          return;
        }
      }
      if (read_rate_ == 0) return do_read();
      // Takes the next message once the bytes read so far are due at that rate.
      if (read_bytes_ == 0) read_start_ = std::chrono::steady_clock::now();
      read_bytes_ += n;
      read_pause_.expires_at(read_start_ + std::chrono::microseconds(read_bytes_ * 1000000 / read_rate_));
      read_pause_.async_wait([this](boost::beast::error_code) { do_read(); });
    });
  }

  void do_write() {
    ws_.text(true);
    ws_.async_write(boost::asio::buffer(writes_.front()), [this](boost::beast::error_code ec, std::size_t) {
      writes_.pop_front();
      --unsent_;
      if (ec) return;
      if (!writes_.empty()) do_write();
    });
  }

  boost::asio::io_context ioc_;
  std::uint16_t local_port_ = 0;
  // Keeps the client's thread alive while reading is paused and nothing is pending.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(ioc_);
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
  std::deque<std::string> writes_;  // touched on the client's thread only
  std::thread thread_;
  std::uint64_t next_id_ = 1;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::uint64_t, Json> answers_;
  std::vector<std::uint64_t> answer_order_;
  std::deque<Json> events_;
  std::deque<std::vector<std::uint8_t>> binaries_;
  const bool raw_text_;
  const std::size_t keep_events_up_to_;
  const std::size_t read_rate_;
  std::uint64_t read_bytes_ = 0;
  std::chrono::steady_clock::time_point read_start_;
  boost::asio::steady_timer read_pause_{ioc_};
  std::size_t events_seen_ = 0;
  std::atomic<std::size_t> unsent_{0};
  std::deque<std::string> texts_;
  bool closed_ = false;
  std::string close_error_;
  int close_code_ = 0;
  bool paused_ = false;
  bool read_parked_ = false;
};

// ---- the real executable ----

// Starts the program (by default `--no-window --port 0`), reads its first output line and
// ends it (SIGTERM) when destroyed. Standard error is the test's.
class ExeProcess {
 public:
  explicit ExeProcess(const std::string& exe, std::vector<std::string> args = {"--no-window", "--port", "0"},
                      std::vector<std::string> extra_env = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    std::vector<std::string> argv_s = {exe};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    // `extra_env` entries ("NAME=value") replace inherited ones of the same name.
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const auto& x : extra_env) replaced |= x.substr(0, x.find('=')) == name;
      if (!replaced) env_s.push_back(entry);
    }
    env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      throw std::runtime_error("cannot start " + exe + " (build the velkor-rezu target first)");
    }
    out_fd_ = fds[0];
    first_line_ = read_line(30s);
    drain_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(out_fd_, buf, sizeof buf);
        if (n <= 0) return;
        std::lock_guard lk(out_mutex_);
        rest_.append(buf, static_cast<std::size_t>(n));
      }
    });
    const std::string prefix = "http://127.0.0.1:";
    if (first_line_.rfind(prefix, 0) == 0) {
      const auto slash = first_line_.find('/', prefix.size());
      port_ = static_cast<std::uint16_t>(std::stoi(first_line_.substr(prefix.size(), slash - prefix.size())));
      const auto eq = first_line_.find("?launch=");
      if (eq != std::string::npos) code_ = first_line_.substr(eq + 8);
    }
  }

  ~ExeProcess() {
    if (pid_ > 0 && !exited_) terminate(SIGTERM, 10s);
    if (drain_.joinable()) drain_.join();
    if (out_fd_ >= 0) ::close(out_fd_);
  }
  ExeProcess(const ExeProcess&) = delete;
  ExeProcess& operator=(const ExeProcess&) = delete;

  const std::string& first_line() const { return first_line_; }
  std::uint16_t port() const { return port_; }
  const std::string& launch_code() const { return code_; }
  pid_t pid() const { return pid_; }
  std::string later_output() const {
    std::lock_guard lk(out_mutex_);
    return rest_;
  }
  // A number of /proc/<pid>/status ("Threads", "VmHWM" and "VmRSS" in KiB, ...); -1 if absent.
  long status(const std::string& key) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    }
    return -1;
  }

  // The session cookie, from the launch exchange (done once).
  const std::string& cookie() {
    if (cookie_.empty()) {
      LaunchGrant g = launch_exchange(port_, code_);
      cookie_ = g.cookie;
      main_ticket_ = g.ticket;
    }
    return cookie_;
  }
  // The ticket of a window: the main window's from the launch exchange; a widget window's
  // through the main window's `shell:window_create` (which hands out its address without a
  // display of its own).
  std::string ticket(const std::string& window = "main") {
    cookie();
    if (window == "main") return main_ticket_;
    WsOptions o;
    o.cookie = cookie_;
    o.ticket = main_ticket_;
    WsClient main_window(port_, o);
    const Json a = main_window.call(
        "shell:window_create",
        {{"label", window}, {"url", "http://127.0.0.1:" + std::to_string(port_) + "/#/aiwidget-desktop/" + window}});
    const std::string address = a["ok"]["address"].get<std::string>();
    const auto eq = address.find('=');
    return redeem_window_code(port_, cookie_, address.substr(eq + 1, address.find('#') - eq - 1));
  }
  // The options of a page of `window`: the session cookie and the window's ticket.
  WsOptions page_options(const std::string& window = "main") {
    WsOptions o;
    o.cookie = cookie();
    o.window = window;
    o.ticket = ticket(window);
    return o;
  }
  std::unique_ptr<WsClient> connect(const std::string& window = "main") {
    return std::make_unique<WsClient>(port_, page_options(window));
  }

  // Sends `sig` and waits; returns the exit code (128 + signal when killed by one). After
  // `timeout` the process is killed.
  int terminate(int sig = SIGTERM, std::chrono::milliseconds timeout = 10s) {
    if (!exited_) ::kill(pid_, sig);
    return wait(timeout);
  }
  // Waits for the process to end by itself; -1 when it did not within `timeout` (it is then killed).
  int wait(std::chrono::milliseconds timeout = 10s) {
    if (exited_) return exit_code_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        exit_code_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    exited_ = true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_code_;
  }

 private:
  std::string read_line(std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(out_fd_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string first_line_;
  std::uint16_t port_ = 0;
  std::string code_;
  std::string cookie_;
  std::string main_ticket_;
  std::thread drain_;
  mutable std::mutex out_mutex_;
  std::string rest_;
  bool exited_ = false;
  int exit_code_ = -1;
};

// A page of the main window that asks for the file at `path` and reads nothing: every answer
// of the program waits for it.
inline std::unique_ptr<WsClient> page_that_does_not_read(ExeProcess& exe, const std::string& path) {
  WsOptions o = exe.page_options();
  o.receive_buffer = 4096;
  o.raw_text = true;
  o.paused = true;
  auto page = std::make_unique<WsClient>(exe.port(), o);
  page->send_call("read_text_file", {{"path", path}});
  return page;
}

// The program's TCP client link to a listener of the test on 127.0.0.1, and the test's end of
// it. Both sockets are closed when it goes.
class TcpClientLink {
 public:
  TcpClientLink() = default;
  TcpClientLink(const TcpClientLink&) = delete;
  TcpClientLink& operator=(const TcpClientLink&) = delete;
  ~TcpClientLink() {
    if (peer >= 0) ::close(peer);
    if (listener >= 0) ::close(listener);
  }

  // Asks the program over `ws` to open the link and accepts it; answers open_net's answer. The
  // link is accepted only when it opened, so a refused one fails the test instead of waiting.
  Json open(WsClient& ws) {
    std::uint16_t port = 0;
    listener = listen_loopback(port);
    const Json answer = ws.call("open_net", {{"config",
                                              {{"kind", "tcp-client"},
                                               {"remoteHost", "127.0.0.1"},
                                               {"remotePort", port},
                                               {"localPort", 0},
                                               {"localHost", "0.0.0.0"}}}});
    if (answer.contains("ok")) peer = ::accept(listener, nullptr, nullptr);
    return answer;
  }

  int listener = -1;
  int peer = -1;  // the test's end
};

}  // namespace velkor::testing
