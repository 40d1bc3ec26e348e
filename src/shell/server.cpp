// The only translation unit of the shell that includes Beast (each one takes long to build).
#include "shell/server.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <list>
#include <map>
#include <optional>
#include <thread>

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "lib/panic.hpp"
#include "shell/access.hpp"
#include "shell/admission.hpp"
#include "shell/heavy_calls.hpp"
#include "shell/launch_page.hpp"
#include "shell/tcp_progress.hpp"

namespace velkor::shell {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kServerName = "velkor-rezu";

// The open connections, on the I/O thread only. When they reach the cap, the HTTP
// connection that has waited longest for a request is closed to make room; with none
// waiting, the new connection is closed.
class Connections {
 public:
  class Idle {
   public:
    virtual void evict() = 0;

   protected:
    ~Idle() = default;
  };

  explicit Connections(std::size_t cap) : cap_(cap) {}

  // Room for one more connection (making it if needed).
  bool make_room() {
    if (open_ < cap_) return true;
    if (idle_.empty()) return false;
    Idle* oldest = idle_.front();
    idle_.pop_front();
    oldest->evict();
    return open_ < cap_;
  }
  void opened() { ++open_; }
  void closed() { --open_; }
  std::list<Idle*>::iterator wait(Idle* who) { return idle_.insert(idle_.end(), who); }
  void stop_waiting(std::list<Idle*>::iterator at) { idle_.erase(at); }

 private:
  std::size_t cap_;
  std::size_t open_ = 0;
  std::list<Idle*> idle_;  // oldest first
};

// What every session needs; outlives the server object while sessions still run.
struct Core {
  CommandTable& table;
  std::shared_ptr<Hub> hub;
  const EmbeddedFiles& files;
  ServerLimits limits;
  std::uint16_t port = 0;
  const std::string launch_code = random_secret_hex(32);
  const std::string own_browser_key = random_secret_hex(32);
  std::atomic<bool> launch_spent{false};
  // Set for good when the spent code came back without the cookie: someone else read it.
  std::atomic<bool> broken_in{false};
  std::atomic<std::uint64_t> refused{0};
  Connections connections;
  WindowAdmissions admissions;
  // Every page's answers not written out yet, against one budget.
  const std::shared_ptr<const AnswerTally> answers;
  HeavyCallGate heavy_calls;
  // What each window's emits may cost the others, shared by the window's connections.
  EmitRooms emit_rooms;

  Core(CommandTable& t, std::shared_ptr<Hub> h, const EmbeddedFiles& f, ServerLimits l)
      : table(t),
        hub(std::move(h)),
        files(f),
        limits(l),
        connections(l.max_connections),
        answers(std::make_shared<const AnswerTally>(l.calls.answer_budget, l.calls.answer_room)),
        heavy_calls(kLargeMessageBytes, l.heavy_call_room),
        emit_rooms(l.emits) {}

  // A page of this window is connected: its ticket goes to nobody else.
  bool window_open(const std::string& label) const { return hub->has_window(label); }

  std::string secret() const {
    std::lock_guard lock(mutex);
    return session_secret;
  }

  void set_on_launch_used(std::function<void()> hook) {
    std::unique_lock lock(mutex);
    if (!launch_spent) {
      on_launch_used = std::move(hook);
      return;
    }
    lock.unlock();
    if (hook) hook();
  }

  void launch_used() {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex);
      hook = std::move(on_launch_used);
    }
    if (hook) hook();
  }

  // A window's title, shown from its page's first load on (desktop widget windows).
  void set_window_title(const std::string& label, std::string title) {
    std::lock_guard lock(mutex);
    window_titles[label] = std::move(title);
  }
  std::optional<std::string> window_title(const std::string& label) const {
    std::lock_guard lock(mutex);
    const auto it = window_titles.find(label);
    if (it == window_titles.end()) return std::nullopt;
    return it->second;
  }

  // The session may be in other hands: a fresh secret nobody holds, every page closed.
  void break_in() {
    if (broken_in.exchange(true)) return;
    {
      std::lock_guard lock(mutex);
      session_secret = random_secret_hex(32);
    }
    hub->disconnect_all();
    std::fprintf(stderr,
                 "velkor-rezu: the launch address was used a second time without the session cookie; the session "
                 "was closed for safety. Start velkor-rezu again.\n");
  }

 private:
  mutable std::mutex mutex;
  std::string session_secret = random_secret_hex(32);
  std::function<void()> on_launch_used;
  std::map<std::string, std::string> window_titles;
};

// What every request gets after a break-in, the window included. The page's language setting
// is not known here, so the text comes in both languages.
constexpr std::string_view kRestartPage =
    "<!doctype html>\n<html lang=\"zh-CN\" translate=\"no\"><head><meta charset=\"utf-8\">"
    "<title>请重新启动 Velkor+ / Please restart Velkor+</title></head><body "
    "style=\"font-family:sans-serif;margin:3em;line-height:1.6\">"
    "<h1>请重新启动 Velkor+</h1>"
    "<p>启动地址被再次使用，可能有其他程序试图接管本会话。为安全起见，会话已关闭。请关闭此窗口，然后重新启动 "
    "Velkor+。</p>"
    "<h1 lang=\"en\">Please restart Velkor+</h1>"
    "<p lang=\"en\">The launch address was used a second time: another program may have tried to take over this "
    "session. For safety the session was closed. Close this window, then start Velkor+ again.</p>"
    "</body></html>\n";

// What a page of a window without a ticket is sent to: most often a second tab on the address
// of an app that is already open.
constexpr std::string_view kAlreadyOpenPage =
    "<!doctype html>\n<html lang=\"zh-CN\" translate=\"no\"><head><meta charset=\"utf-8\">"
    "<title>Velkor+ 已经打开 / Velkor+ is already open</title></head><body "
    "style=\"font-family:sans-serif;margin:3em;line-height:1.6\">"
    "<h1>Velkor+ 已在另一个窗口中打开</h1>"
    "<p>同一时间只能有一个主窗口。请切换到已打开的 Velkor+ "
    "窗口，并关闭此页面。如果已关闭那个窗口，请重新打开程序启动时显示的地址，或重新启动 Velkor+。</p>"
    "<h1 lang=\"en\">Velkor+ is already open in another window</h1>"
    "<p lang=\"en\">Only one main window can be open at a time. Switch to the open Velkor+ window and close this "
    "page. If you closed that window, open the address the program printed at start again, or restart Velkor+.</p>"
    "</body></html>\n";

// One open connection in the count, from accept to close; moves from the HTTP session to
// the WebSocket session it becomes.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  explicit ConnectionSlot(std::shared_ptr<Core> core) : core_(std::move(core)) { core_->connections.opened(); }
  ConnectionSlot(ConnectionSlot&& o) noexcept : core_(std::move(o.core_)) {}
  ConnectionSlot& operator=(ConnectionSlot&& o) noexcept {
    if (this != &o) {
      release();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  ~ConnectionSlot() { release(); }
  void release() {
    if (core_) core_->connections.closed();
    core_.reset();
  }

 private:
  std::shared_ptr<Core> core_;
};

// After a large message the allocator keeps the pages it used; hand them back.
void release_free_memory() { ::malloc_trim(0); }

void set_cloexec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

bool has_cookie(const http::request<http::string_body>& req, std::string_view name, std::string_view secret) {
  bool ok = false;
  auto [it, end] = req.equal_range(http::field::cookie);
  for (; it != end; ++it) ok |= cookie_matches(std::string_view(it->value().data(), it->value().size()), name, secret);
  return ok;
}

bool has_session_cookie(const Core& core, const http::request<http::string_body>& req) {
  return has_cookie(req, kSessionCookie, core.secret());
}

// The launch request came from the program's own browser (its launch page carries the key).
bool own_browser_launch(const Core& core, std::string_view target) {
  const auto key = query_param(target, kOwnBrowserParam);
  return key && secret_equals(*key, core.own_browser_key);
}

void set_own_browser_cookie(const Core& core, http::response<http::string_body>& res) {
  res.insert(http::field::set_cookie,
             std::string(kOwnBrowserCookie) + "=" + core.own_browser_key + "; HttpOnly; SameSite=Strict; Path=/");
}

std::string_view sv(beast::string_view s) { return std::string_view(s.data(), s.size()); }

bool accepts_brotli(std::string_view accept) {
  while (!accept.empty()) {
    const auto comma = accept.find(',');
    std::string_view item = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    const auto semi = item.find(';');
    std::string_view token = item.substr(0, semi);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    if (token != "br") continue;
    if (semi != std::string_view::npos) {
      std::string_view params = item.substr(semi + 1);
      if (params.find("q=0") != std::string_view::npos && params.find("q=0.") == std::string_view::npos) return false;
    }
    return true;
  }
  return false;
}

using Response = http::response<http::string_body>;

std::shared_ptr<Response> make_response(http::status status, unsigned version, bool keep_alive) {
  auto res = std::make_shared<Response>(status, version);
  res->set(http::field::server, kServerName);
  res->set("X-Content-Type-Options", "nosniff");
  res->keep_alive(keep_alive);
  return res;
}

std::shared_ptr<Response> text_response(http::status status, unsigned version, bool keep_alive, std::string body) {
  auto res = make_response(status, version, keep_alive);
  res->set(http::field::content_type, "text/plain; charset=utf-8");
  res->set(http::field::cache_control, "no-store");
  res->body() = std::move(body);
  res->prepare_payload();
  return res;
}

// ---- WebSocket session ----

// Storage for one pending handler at a time (a connection's regular look), so that arming it
// never needs the allocator; larger or concurrent requests go to the heap.
struct LookStorage {
  alignas(std::max_align_t) std::array<unsigned char, 512> bytes;
  bool used = false;
};

template <typename T>
struct LookAllocator {
  using value_type = T;
  explicit LookAllocator(LookStorage& s) : storage(&s) {}
  template <typename U>
  LookAllocator(const LookAllocator<U>& o) : storage(o.storage) {}
  T* allocate(std::size_t n) {
    if (!storage->used && n * sizeof(T) <= storage->bytes.size()) {
      storage->used = true;
      return reinterpret_cast<T*>(storage->bytes.data());
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    if (reinterpret_cast<unsigned char*>(p) == storage->bytes.data()) {
      storage->used = false;
      return;
    }
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const LookAllocator<U>& o) const {
    return storage == o.storage;
  }
  LookStorage* storage;
};

class WsSession final : public Endpoint, public std::enable_shared_from_this<WsSession> {
 public:
  // A session that is not `admitted` is told so by its close code at once and runs nothing.
  WsSession(tcp::socket socket, ConnectionSlot slot, std::shared_ptr<Core> core, std::string window, bool admitted,
            bool own_browser)
      : Endpoint(window, core->limits.outbox, core->table, core->limits.calls, core->answers,
                 core->emit_rooms.of_window(window), own_browser),
        ws_(std::move(socket)),
        slot_(std::move(slot)),
        core_(std::move(core)),
        admitted_(admitted) {}

  void start(http::request<http::string_body> req) {
    req_ = std::move(req);
    beast::get_lowest_layer(ws_).expires_never();
    // What waits for a slow page waits in the outbox, where it may be dropped and where a
    // preview of the totals goes ahead of it: not megabytes deep in the socket's send buffer.
    beast::error_code lowat_ec;
    beast::get_lowest_layer(ws_).socket().set_option(
        asio::detail::socket_option::integer<IPPROTO_TCP, TCP_NOTSENT_LOWAT>(kUnsentBytes), lowat_ec);
    websocket::stream_base::timeout t{};
    t.handshake_timeout = 30s;
    // Whether the page is alive is judged by check_alive: the stream's own idle timer counts
    // only what it reads, and nothing is read while the page has too much waiting.
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, kServerName); }));
    ws_.read_message_max(core_->limits.max_inbound_bytes);
    // Each message goes out as one frame: cut into 4 KiB frames, the receive road's messages
    // cost the writer (and the page's reader) one write per piece.
    ws_.auto_fragment(false);
    ws_.async_accept(req_, beast::bind_front_handler(&WsSession::on_accept, shared_from_this()));
  }

 protected:
  void wake() override {
    asio::post(ws_.get_executor(), beast::bind_front_handler(&WsSession::write_next, shared_from_this()));
  }
  void disconnect() override {
    asio::post(ws_.get_executor(), beast::bind_front_handler(&WsSession::close_session, shared_from_this()));
  }
  void wake_reader() override {
    asio::post(ws_.get_executor(), beast::bind_front_handler(&WsSession::read_more, shared_from_this()));
  }

 private:
  // What a read asks for at the start of a message (then the rest of its frame at once), and
  // the storage kept for the next one.
  static constexpr std::size_t kReadPiece = 4u << 10;
  static constexpr std::size_t kKeptStorage = 64u << 10;
  // What a read of a large message's rest takes at most (its storage is reserved whole).
  static constexpr std::size_t kGrowPiece = 1u << 20;
  // Bytes the socket may hold that the page's end has not taken yet.
  static constexpr int kUnsentBytes = 128 << 10;

  void on_accept(beast::error_code ec) {
    req_ = {};
    if (ec) return;
    if (!admitted_) return close_with(kWindowNotAdmittedCloseCode, "window not admitted");
    core_->hub->add(shared_from_this());
    // Let in before a break-in that came while the handshake ran: that session is over too.
    if (core_->broken_in) return close_session();
    heard_ = std::chrono::steady_clock::now();
    watch_alive();
    read_more();
  }

  // The page is alive while it sends anything (read or not: reading waits while it has too
  // much waiting) or takes what is being sent to it, however slowly: the kernel's counts of
  // the connection say so, also in the middle of one large answer. With nothing being sent,
  // only its answer to a ping counts (the kernel takes in a ping for a page that reads nothing).
  void watch_alive() {
    alive_timer_.expires_after(core_->limits.quiet_limit / 12);
    // In storage of its own: the look that starts again what found no memory always comes.
    alive_timer_.async_wait(asio::bind_allocator(
        LookAllocator<void>(look_storage_), beast::bind_front_handler(&WsSession::check_alive, shared_from_this())));
  }

  void check_alive(beast::error_code ec) {
    if (ec || ended_ || closing_) return;
    const auto now = std::chrono::steady_clock::now();
    const auto progress = tcp_progress(beast::get_lowest_layer(ws_).socket().native_handle());
    if (progress) {
      // A call the gate let in whose rest has not come on since the last look holds no other
      // page's call back: its pass goes, and it waits for the gate again when more arrives.
      if (has_pass() && progress->received == progress_.received) leave_turn();
      const bool sent_to = writing_ || was_writing_;
      // Not read while its call waits for the gate, a page that fills what the socket takes,
      // or whose call is in it whole, waits for the program; one that stopped sending in the
      // middle of its call is as quiet as any other.
      const bool pushing = waiting_for_gate_ && (progress->window_shut || rest_is_in(progress->unread));
      if (progress->received != progress_.received || (sent_to && progress->acked != progress_.acked) || pushing) {
        heard_ = now;
        pinged_ = false;
      }
      progress_ = *progress;
    }
    was_writing_ = writing_;
    // What could not be started for lack of memory is tried again; an answer queued while
    // the writer could not be woken goes out.
    if (read_stalled_) {
      read_stalled_ = false;
      read_piece();
    }
    if (write_stalled_) {
      write_stalled_ = false;
      start_write();
    }
    if (resume_due_.exchange(false)) resume_reading();
    write_next();
    const auto quiet = now - heard_;
    if (quiet >= core_->limits.quiet_limit) return drop();
    if (quiet >= core_->limits.quiet_limit / 2 && !pinged_ && !ping_pending_) {
      // A page that is there answers, and its answer counts as heard.
      pinged_ = ping_pending_ = true;
      ws_.async_ping({}, [self = shared_from_this()](beast::error_code) { self->ping_pending_ = false; });
    }
    watch_alive();
  }

  // Whether the socket holds the rest of the message being read (but what the stream took
  // into its own small buffer already).
  bool rest_is_in(std::uint64_t unread) {
    constexpr std::uint64_t kStreamBuffer = 4096;
    return unread + kStreamBuffer >= ws_.read_size_hint(1);
  }

  // Gone or stuck: nothing more is sent or read.
  void drop() {
    closing_ = true;
    outbox().close();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    // What was under way ends with an error and ends the session; else it ends here (a read
    // that waits for the gate has nothing under way).
    if ((!reading_ || waiting_for_gate_) && !writing_) end();
  }

  // Reads the next message unless one is being read or handled, or the page has too much
  // waiting (then the page's own reading or the command thread wakes this again).
  void read_more() {
    if (reading_ || handling_ || ended_ || closing_) return;
    if (!accepting()) {
      // Nothing may be pending on the socket now; this keeps the page (and its answers to
      // come) until it has read enough for reading to go on, or the connection ends.
      parked_ = shared_from_this();
      return;
    }
    parked_.reset();
    reading_ = true;
    read_piece();
  }

  // A message is read piece by piece into storage of its own: running out of memory for it
  // is then met here, where its call is answered, not inside the stream (which it would
  // leave broken). What does not fit is read past; its start stays for the answer.
  void read_piece() {
    std::size_t want = ws_.read_size_hint(kReadPiece);
    char* into = skipped_.data();
    if (!lost_) {
      try {
        if (!top_checked_ && inbound_used_ < kLargeMessageBytes) {
          // Up to where the top is looked at: a call that must wait for the gate holds no more.
          want = std::min(want, kLargeMessageBytes - inbound_used_);
        } else {
          // Storage for the whole frame at once, filled as it comes: what the page declared
          // takes memory only once it was sent.
          inbound_.reserve(inbound_used_ + want);
          want = std::min(want, kGrowPiece);
        }
        inbound_.resize(inbound_used_ + want);
        into = inbound_.data() + inbound_used_;
      } catch (const std::bad_alloc&) {
        lost_ = true;
      }
    }
    if (lost_) want = std::min(want, skipped_.size());
    try {
      ws_.async_read_some(asio::buffer(into, want),
                          beast::bind_front_handler(&WsSession::on_piece, shared_from_this()));
    } catch (const std::bad_alloc&) {
      read_stalled_ = true;  // the next regular look starts it again
    }
  }

  void on_piece(beast::error_code ec, std::size_t n) {
    if (ec) {
      reading_ = false;
      return end();
    }
    if (!lost_) inbound_used_ += n;
    if (refused_ && !lost_) {
      // Answered already: the rest is read past, and what was kept of it goes.
      lost_ = true;
      std::string().swap(inbound_);
      inbound_used_ = 0;
    }
    if (!ws_.is_message_done()) {
      // A large call with heavy arguments waits for the program's gate before the rest of it
      // is read: queued behind others, it holds its first MiB, the rest waits in the socket.
      if (!top_checked_ && !lost_ && inbound_used_ >= kLargeMessageBytes) {
        top_checked_ = true;
        heavy_top_ = ws_.got_text() && is_heavy_call(std::string_view(inbound_.data(), inbound_used_), core_->table);
      }
      if (heavy_top_ && !has_pass() && !lost_) return wait_for_gate();
      return read_piece();
    }
    reading_ = false;
    if (closing_) return;  // the read of the close handshake follows
    if (!ws_.got_text()) {
      next_message();  // pages send no binary frames
      return read_more();
    }
    if (lost_) {
      if (!refused_) answer_unread_call(std::string_view(inbound_.data(), inbound_used_), *this, out_of_memory_text);
      next_message();
      return read_more();
    }
    inbound_.resize(inbound_used_);
    // Kept aside (without an allocation): should the handing over find no memory, the call
    // is answered from its top.
    top_used_ = std::min(top_.size(), inbound_used_);
    std::copy_n(inbound_.data(), top_used_, top_.data());
    handed_ = false;
    try {
      hand_over();
    } catch (const std::bad_alloc&) {
      if (handed_) return;  // its handling goes on, and answers it
      handling_ = false;
      next_message();
      answer_unread_call(std::string_view(top_.data(), top_used_), *this, out_of_memory_text);
      read_more();
    }
  }

  // The message read whole goes to its handling.
  void hand_over() {
    if (has_pass()) {
      // let in by the gate before it was read whole
      auto message = std::make_shared<const std::string>(std::move(inbound_));
      stop_turn_clock();
      HeavyCallGate::Pass pass = std::move(pass_);
      next_message();
      handling_ = true;
      return apart([self = shared_from_this(), message = std::move(message), pass = std::move(pass)]() mutable {
        self->handle_apart(std::move(message), std::move(pass));
      });
    }
    // Large messages are handled on the task pool, so that the one I/O thread goes on
    // serving every other page meanwhile.
    const bool large = inbound_.size() >= kLargeMessageBytes;
    if (!large && !is_heavy_call(inbound_, core_->table)) {
      handle_page_text(inbound_, shared_from_this(), core_->table, *core_->hub);
      next_message();
      return read_more();
    }
    // The next message waits for this one, which keeps the page's calls in order.
    auto message = std::make_shared<const std::string>(std::move(inbound_));
    next_message();
    handling_ = true;
    if (!large) return handle_heavy(std::move(message));
    apart([self = shared_from_this(), message = std::move(message)]() mutable {
      if (is_heavy_call(*message, self->core_->table)) return self->handle_heavy(std::move(message));
      self->handle_apart(std::move(message), nullptr);
    });
  }

  // Ready for the next message; storage a large one took goes, and a pass it did not hand on.
  void next_message() {
    inbound_used_ = 0;
    lost_ = false;
    top_checked_ = heavy_top_ = false;
    stop_turn_clock();
    pass_.reset();
    turn_left_.reset();
    refused_ = false;
    if (inbound_.capacity() > kKeptStorage) {
      std::string().swap(inbound_);
    } else {
      inbound_.clear();
    }
  }

  // A pass is a handle without a pointer: held while it counts.
  bool has_pass() const { return pass_.use_count() > 0; }

  // The rest of the message being read waits for its pass; then reading goes on, unless the
  // session was closed meanwhile (its pass goes at once).
  void wait_for_gate() {
    waiting_for_gate_ = true;
    core_->heavy_calls.enter(inbound_used_, [self = shared_from_this()](HeavyCallGate::Pass pass) mutable {
      asio::post(self->ws_.get_executor(), [self, pass = std::move(pass)]() mutable {
        self->waiting_for_gate_ = false;
        if (self->ended_ || self->closing_) {
          self->reading_ = false;
          return;
        }
        self->pass_ = std::move(pass);
        self->start_turn_clock();
        self->read_piece();
      });
    });
  }

  // The time a let-in call may hold its turn: the grace, and its size at the floor rate. It
  // counts while the call holds a pass; the call keeps what is left when it waits again.
  void start_turn_clock() {
    if (!turn_left_) {
      const double declared = static_cast<double>(inbound_used_ + ws_.read_size_hint(1));
      const double rate = static_cast<double>(std::max<std::size_t>(1, core_->limits.turn_floor_rate));
      turn_left_ = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          core_->limits.turn_grace + std::chrono::duration<double>(declared / rate));
    }
    turn_since_ = std::chrono::steady_clock::now();
    turn_timer_.expires_after(*turn_left_);
    turn_timer_.async_wait([self = shared_from_this(), round = ++turn_round_](beast::error_code ec) {
      if (!ec && round == self->turn_round_) self->turn_over();
    });
  }
  void stop_turn_clock() {
    if (!has_pass() || !turn_left_) return;
    ++turn_round_;
    turn_timer_.cancel();
    *turn_left_ -= std::chrono::steady_clock::now() - turn_since_;
  }
  // The pass goes; the call waits for the gate again once more of it comes.
  void leave_turn() {
    stop_turn_clock();
    pass_.reset();
  }

  // The call did not come in whole in its time: its turn goes to the next, and it is
  // answered now (with the command its top names); the rest of it is read past.
  void turn_over() {
    if (ended_ || closing_ || !has_pass()) return;
    leave_turn();
    answer_unread_call(std::string_view(inbound_.data(), inbound_used_), *this, too_slow_text);
    refused_ = true;
  }

  // A call with heavy arguments read whole waits for its turn in the program's gate.
  void handle_heavy(std::shared_ptr<const std::string> message) {
    const std::size_t size = message->size();
    core_->heavy_calls.enter(
        size, [self = shared_from_this(), message = std::move(message)](HeavyCallGate::Pass pass) mutable {
          self->apart([self, message = std::move(message), pass = std::move(pass)]() mutable {
            self->handle_apart(std::move(message), std::move(pass));
          });
        });
    handed_ = true;  // let in, or waiting in the gate
  }

  // Handles a message taken out of the read buffer (on the task pool); the page's next one is
  // read after it, whatever happens.
  void handle_apart(std::shared_ptr<const std::string> message, HeavyCallGate::Pass pass) {
    auto resume = [self = shared_from_this()] {
      try {
        asio::post(self->ws_.get_executor(), [self] { self->resume_reading(); });
      } catch (const std::bad_alloc&) {
        self->resume_due_ = true;  // the next regular look does it
      }
    };
    try {
      // A page gone while its message waited needs no call read.
      if (!outbox().closed())
        handle_page_text(*message, shared_from_this(), core_->table, *core_->hub, std::move(pass));
      pass.reset();
      const bool large = message->size() >= kLargeMessageBytes;
      message.reset();
      if (large) release_free_memory();
    } catch (...) {
      resume();
      throw;
    }
    resume();
  }

  void resume_reading() {
    handling_ = false;
    read_more();
  }

  // Runs `job` on the task pool; with the pool full, here.
  void apart(std::function<void()> job) {
    const bool taken = core_->table.tasks().submit(std::string("shell-ipc"), job);
    handed_ = true;
    if (!taken) job();
  }

  void write_next() {
    if (writing_) return;
    std::optional<OutMessage> m = outbox().pop();
    if (m) {
      // Room in the outbox may let the next call start and reading go on.
      pump();
      read_more();
    }
    if (!m) return;
    writing_ = true;
    current_ = std::move(*m);
    start_write();
  }

  void start_write() {
    const bool binary = current_.binary();
    ws_.binary(binary);
    auto buf = binary ? asio::buffer(current_.bytes.data(), current_.bytes.size()) : asio::buffer(*current_.text);
    try {
      ws_.async_write(buf, beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
    } catch (const std::bad_alloc&) {
      write_stalled_ = true;  // the next regular look starts it again
    }
  }

  void on_write(beast::error_code ec, std::size_t) {
    writing_ = false;
    const bool large = current_.size() >= kLargeMessageBytes;
    const bool answer = current_.kind == OutMessage::Kind::Answer;
    current_ = OutMessage{};
    if (large) release_free_memory();
    if (ec) return end();
    if (answer) {
      // Written out, it no longer counts: the next call may start and reading go on.
      pump();
      read_more();
    }
    write_next();
  }

  void end() {
    if (ended_) return;
    ended_ = true;
    alive_timer_.cancel();
    parked_.reset();
    leave_turn();
    turn_timer_.cancel();
    outbox().close();
    core_->hub->remove(this);
  }

  // Nothing more is read or sent; the page learns why from the close code.
  void close_session() { close_with(kSessionEndedCloseCode, "session ended"); }
  void close_with(std::uint16_t code, const char* why) {
    if (closing_) return;
    closing_ = true;
    outbox().close();
    ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(code), why),
                    [self = shared_from_this()](beast::error_code) {
                      beast::error_code ignored;
                      beast::get_lowest_layer(self->ws_).socket().close(ignored);
                      self->end();
                    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  LookStorage look_storage_;  // before the timer, which may hold a handler in it
  asio::steady_timer alive_timer_{ws_.get_executor()};
  TcpProgress progress_;
  std::chrono::steady_clock::time_point heard_;
  bool pinged_ = false;
  bool ping_pending_ = false;
  bool was_writing_ = false;  // at the check before
  ConnectionSlot slot_;
  std::shared_ptr<Core> core_;
  http::request<http::string_body> req_;
  // The message being read: its text so far, or (lost_) the start of one there was no room for.
  std::string inbound_;
  std::size_t inbound_used_ = 0;
  bool lost_ = false;
  std::array<char, 8192> skipped_{};  // where the rest of a lost message is read
  std::array<char, 4096> top_{};      // the start of the message being handed over
  std::size_t top_used_ = 0;
  // Whether the message's top was looked at, whether it is a heavy call's, and the gate's pass
  // it holds while it is read.
  bool top_checked_ = false;
  bool heavy_top_ = false;
  HeavyCallGate::Pass pass_;
  bool waiting_for_gate_ = false;
  // The time left to the let-in call being read (set at its first turn), since when it holds
  // this turn, the turn's timer and its round (a timer that fired after its turn ended is stale).
  std::optional<std::chrono::steady_clock::duration> turn_left_;
  std::chrono::steady_clock::time_point turn_since_;
  asio::steady_timer turn_timer_{ws_.get_executor()};
  std::uint64_t turn_round_ = 0;
  // The message being read was answered before it was in whole.
  bool refused_ = false;
  // A read or write that could not be started for lack of memory.
  bool read_stalled_ = false;
  bool write_stalled_ = false;
  // The handling of the last message ended without the I/O thread being told.
  std::atomic<bool> resume_due_{false};
  // The message handed over is its handling's to answer.
  std::atomic<bool> handed_{false};
  OutMessage current_;
  bool writing_ = false;
  bool closing_ = false;
  bool reading_ = false;
  bool handling_ = false;
  bool ended_ = false;
  const bool admitted_;
  std::shared_ptr<WsSession> parked_;  // set while reading waits for the page to drain
};

// ---- HTTP session ----

class HttpSession final : public std::enable_shared_from_this<HttpSession>, private Connections::Idle {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<Core> core)
      : stream_(std::move(socket)), slot_(core), core_(std::move(core)) {}
  ~HttpSession() { stop_waiting(); }

  void run() {
    asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&HttpSession::do_read, shared_from_this()));
  }

 private:
  // Waiting for a request, this connection may be closed to make room for a new one.
  void evict() override {
    waiting_.reset();
    slot_.release();
    stream_.close();
  }
  void stop_waiting() {
    if (waiting_) core_->connections.stop_waiting(*waiting_);
    waiting_.reset();
  }

  void do_read() {
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(64 * 1024);
    stream_.expires_after(60s);
    waiting_ = core_->connections.wait(this);
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    stop_waiting();
    if (ec) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      return;
    }
    http::request<http::string_body> req = parser_->release();
    const unsigned version = req.version();
    const bool keep_alive = req.keep_alive();

    // A foreign Host is a page of another site that resolved its name to us.
    if (!host_allowed(sv(req[http::field::host]), core_->port)) {
      return refuse(version, "forbidden host\n");
    }
    if (core_->broken_in) return restart_page(version);

    const std::string_view target = sv(req.target());
    if (websocket::is_upgrade(req)) {
      if (target_path(target) != "/ipc") {
        return send(text_response(http::status::not_found, version, false, "not found\n"));
      }
      if (!origin_allowed(sv(req[http::field::origin]), core_->port) || !has_session_cookie(*core_, req)) {
        return refuse(version, "forbidden\n");
      }
      std::string window(query_param(target, "window").value_or("main"));
      if (!window_label_valid(window)) {
        return send(text_response(http::status::bad_request, version, false, "invalid window label\n"));
      }
      // The label is the ticket's; a page that asks for another window's label is refused.
      const std::optional<std::string> granted = core_->admissions.label_of(query_param(target, "ticket").value_or(""));
      if (granted && *granted != window) return refuse(version, "window label not granted\n");
      stream_.expires_never();
      tcp::socket socket = stream_.release_socket();
      const bool own_browser = has_cookie(req, kOwnBrowserCookie, core_->own_browser_key);
      std::make_shared<WsSession>(std::move(socket), std::move(slot_), core_, std::move(window), granted.has_value(),
                                  own_browser)
          ->start(std::move(req));
      return;
    }

    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      auto res = text_response(http::status::method_not_allowed, version, keep_alive, "method not allowed\n");
      res->set(http::field::allow, "GET, HEAD");
      return send(res);
    }

    if (auto code = query_param(target, "launch")) {
      const bool right_code = secret_equals(*code, core_->launch_code);
      if (right_code && !core_->launch_spent.exchange(true)) {
        auto res = text_response(http::status::found, version, keep_alive, "");
        res->set(http::field::location, "/?ticket=" + core_->admissions.main_ticket());
        res->set(http::field::set_cookie,
                 std::string(kSessionCookie) + "=" + core_->secret() + "; HttpOnly; SameSite=Strict; Path=/");
        if (own_browser_launch(*core_, target)) set_own_browser_cookie(*core_, *res);
        res->set("Referrer-Policy", "no-referrer");
        core_->launch_used();
        return send(res);
      }
      if (right_code && has_session_cookie(*core_, req)) {
        // The launch address opened again by the browser that holds the session. While no main
        // window is connected, the page it opens becomes the main window (the old ticket stops
        // working); otherwise it goes on as a page without a ticket, which is told that the
        // app is already open. Only the code does this: every window of the session (the
        // desktop widget windows too) holds the cookie.
        auto res = text_response(http::status::found, version, keep_alive, "");
        res->set(http::field::location, core_->hub->has_window("main")
                                            ? std::string("/")
                                            : "/?ticket=" + core_->admissions.renew_main_ticket());
        if (own_browser_launch(*core_, target)) set_own_browser_cookie(*core_, *res);
        res->set("Referrer-Policy", "no-referrer");
        return send(res);
      }
      if (right_code) {
        // Whoever came first holds the session and this one does not: one of the two read the
        // code elsewhere. Nobody keeps the session.
        core_->break_in();
        return restart_page(version);
      }
      return refuse(version,
                    "This launch address is not valid or was already used. Start velkor-rezu again for a new one.\n");
    }

    if (auto code = query_param(target, "window-code")) {
      // A window the shell created swaps its one-time code for its ticket, and for the session:
      // it comes from its launch page (another site), so the browser sends no strict cookie.
      const std::optional<std::string> ticket = core_->admissions.redeem(
          *code, [core = core_.get()](const std::string& label) { return core->window_open(label); });
      if (!ticket)
        return refuse(version, "This window address is not valid, was already used, or its window is open.\n");
      auto res = text_response(http::status::found, version, keep_alive, "");
      res->set(http::field::location, "/?ticket=" + *ticket);
      res->set(http::field::set_cookie,
               std::string(kSessionCookie) + "=" + core_->secret() + "; HttpOnly; SameSite=Strict; Path=/");
      res->set("Referrer-Policy", "no-referrer");
      return send(res);
    }

    if (target_path(target) == kAlreadyOpenPath) return html_page(http::status::ok, version, kAlreadyOpenPage);

    serve_file(req, version, keep_alive);
  }

  void serve_file(const http::request<http::string_body>& req, unsigned version, bool keep_alive) {
    const std::string_view path = target_path(sv(req.target()));
    const EmbeddedFile* file = resolve_page_file(core_->files, path);
    if (!file) return send(text_response(http::status::not_found, version, keep_alive, "not found\n"));
    const std::optional<std::string> title = first_load_title(*file, sv(req.target()));
    auto res = make_response(http::status::ok, version, keep_alive);
    res->set(http::field::content_type, content_type_for(file->path));
    res->set(http::field::cache_control, "no-cache");
    res->set(http::field::vary, "Accept-Encoding");
    res->set("Content-Security-Policy", content_security_policy_for(file->path, core_->port));
    // The first load carries the window's ticket in its address.
    res->set("Referrer-Policy", "same-origin");
    if (title) {
      // the page of a window with a title of its own: that title from its first moment
      static constexpr std::string_view kAppTitle = "<title>Velkor+</title>";
      if (!decompress_embedded_file(*file, res->body())) {
        return send(text_response(http::status::internal_server_error, version, false, "damaged file\n"));
      }
      const auto at = res->body().find(kAppTitle);
      if (at != std::string::npos)
        res->body().replace(at, kAppTitle.size(), "<title>" + html_text(*title) + "</title>");
    } else if (accepts_brotli(sv(req[http::field::accept_encoding]))) {
      res->set(http::field::content_encoding, "br");
      res->body().assign(reinterpret_cast<const char*>(file->data), file->size);
    } else if (!decompress_embedded_file(*file, res->body())) {
      return send(text_response(http::status::internal_server_error, version, false, "damaged file\n"));
    }
    const std::size_t length = res->body().size();
    if (req.method() == http::verb::head) {
      res->body().clear();
      res->content_length(length);
    } else {
      res->prepare_payload();
    }
    send(res);
  }

  // The title a window's page is served with on its first load (it carries its ticket then).
  std::optional<std::string> first_load_title(const EmbeddedFile& file, std::string_view target) const {
    if (file.path != "/index.html") return std::nullopt;
    const auto ticket = query_param(target, "ticket");
    if (!ticket) return std::nullopt;
    const std::optional<std::string> label = core_->admissions.label_of(*ticket);
    if (!label) return std::nullopt;
    return core_->window_title(*label);
  }

  void restart_page(unsigned version) {
    ++core_->refused;
    html_page(http::status::forbidden, version, kRestartPage);
  }

  // One of the server's own pages, which load nothing.
  void html_page(http::status status, unsigned version, std::string_view body) {
    auto res = make_response(status, version, false);
    res->set(http::field::content_type, "text/html; charset=utf-8");
    res->set(http::field::cache_control, "no-store");
    res->set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    res->body() = std::string(body);
    res->prepare_payload();
    send(res);
  }

  void refuse(unsigned version, std::string text) {
    ++core_->refused;
    send(text_response(http::status::forbidden, version, false, std::move(text)));
  }

  void send(std::shared_ptr<Response> res) {
    res_ = std::move(res);
    http::async_write(stream_, *res_, beast::bind_front_handler(&HttpSession::on_write, shared_from_this()));
  }

  void on_write(beast::error_code ec, std::size_t) {
    const bool close = !res_ || !res_->keep_alive();
    res_.reset();
    if (ec) return;
    if (close) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      return;
    }
    do_read();
  }

  beast::tcp_stream stream_;
  ConnectionSlot slot_;
  std::shared_ptr<Core> core_;
  std::optional<std::list<Connections::Idle*>::iterator> waiting_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Response> res_;
};

}  // namespace

// ---- server ----

struct Server::Impl {
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  asio::steady_timer retry{ioc};
  std::shared_ptr<Core> core;
  std::uint16_t requested_port;
  std::thread io_thread;
  bool stopped = false;

  void do_accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        // Out of descriptors and the like: try again shortly instead of spinning.
        retry.expires_after(100ms);
        retry.async_wait([this](beast::error_code e) {
          if (!e) do_accept();
        });
        return;
      }
      set_cloexec(socket.native_handle());
      // Answers go out at once: with Nagle's rule a short answer behind an unacknowledged one
      // waits for the page's delayed acknowledgement (about 40 ms).
      beast::error_code nodelay_ec;
      socket.set_option(tcp::no_delay(true), nodelay_ec);
      if (core->connections.make_room()) {
        std::make_shared<HttpSession>(std::move(socket), core)->run();
      } else {
        beast::error_code ignored;
        socket.close(ignored);  // every connection is a page's: keep the descriptors for them
      }
      do_accept();
    });
  }
};

std::size_t connection_cap_for(std::uint64_t open_file_limit) {
  const std::uint64_t reserve = std::max<std::uint64_t>(64, open_file_limit / 4);
  return open_file_limit > reserve + 16 ? static_cast<std::size_t>(open_file_limit - reserve) : 16;
}

Server::Server(CommandTable& table, std::shared_ptr<ShellApp> app, const EmbeddedFiles& files, std::uint16_t port,
               ServerLimits limits)
    : impl_(std::make_unique<Impl>()) {
  if (limits.max_connections == 0) {
    rlimit r{};
    std::uint64_t open_files = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0) open_files = r.rlim_cur == RLIM_INFINITY ? (1u << 20) : r.rlim_cur;
    limits.max_connections = connection_cap_for(open_files);
  }
  impl_->core = std::make_shared<Core>(table, app->hub(), files, limits);
  keep_memory_reserve();
  impl_->requested_port = port;
}

Server::~Server() { stop(); }

void Server::listen() {
  const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), impl_->requested_port);
  const std::string where = "127.0.0.1:" + std::to_string(impl_->requested_port);
  beast::error_code ec;
  impl_->acceptor.open(ep.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) set_cloexec(impl_->acceptor.native_handle());
  if (!ec) impl_->acceptor.bind(ep, ec);
  if (ec == asio::error::address_in_use) {
    throw ShellError("velkor-rezu: " + where +
                     " is already in use (is velkor-rezu already running?). Choose another port with --port N "
                     "or VELKOR_PORT=N.");
  }
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw ShellError("velkor-rezu: cannot listen on " + where + ": " + ec.message());
  impl_->core->port = impl_->acceptor.local_endpoint().port();
}

void Server::start() {
  impl_->do_accept();
  impl_->io_thread = std::thread([impl = impl_.get()]() {
    set_current_thread_name(std::string("shell-io"));
    // A handler that failed is logged; serving goes on.
    while (!run_guarded([impl]() { impl->ioc.run(); })) {
    }
  });
}

void Server::stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->ioc.stop();
  if (impl_->io_thread.joinable()) impl_->io_thread.join();
  impl_->core->hub->detach_all();
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
}

std::uint16_t Server::port() const { return impl_->core->port; }

std::string Server::launch_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->core->port) + "/?launch=" + impl_->core->launch_code;
}

const std::string& Server::launch_code() const { return impl_->core->launch_code; }

std::string Server::own_launch_url() const {
  return launch_url() + "&" + std::string(kOwnBrowserParam) + "=" + impl_->core->own_browser_key;
}
std::string Server::session_secret() const { return impl_->core->secret(); }

void Server::on_launch_used(std::function<void()> hook) { impl_->core->set_on_launch_used(std::move(hook)); }

std::optional<std::string> Server::grant_window_code(const std::string& label, std::function<void()> on_used) {
  if (impl_->core->window_open(label)) return std::nullopt;
  return impl_->core->admissions.grant_code(label, std::move(on_used));
}

void Server::set_window_title(const std::string& label, std::string title) {
  impl_->core->set_window_title(label, std::move(title));
}

ServerStats Server::stats() const {
  const HubCounters h = impl_->core->hub->counters();
  return ServerStats{impl_->core->refused.load(), h.dropped_binary, h.dropped_events, h.malformed, h.connections};
}

}  // namespace velkor::shell
