// A page's WebSocket session (one of the shell's two Beast translation units).
#include "shell/ws_session.hpp"

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "lib/panic.hpp"
#include "shell/tcp_progress.hpp"

namespace velkor::shell::server_parts {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// After a large message the allocator keeps the pages it used; hand them back.
void release_free_memory() { ::malloc_trim(0); }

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
                 core->emit_rooms.of_window(window), own_browser, core->admissions.openers_of(window)),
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
  std::optional<std::string> window_title(const std::string& label) const override {
    return core_->window_title(label);
  }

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
  // What is read of a call past where it began to wait for the gate: a page that sent this
  // much more is still sending, whatever the kernel's buffers took of it.
  static constexpr std::size_t kWaitingRoom = 1u << 20;

  void on_accept(beast::error_code ec) {
    req_ = {};
    if (ec) return;
    if (!admitted_) return close_with(kWindowNotAdmittedCloseCode, "window not admitted");
    core_->hub->add(shared_from_this());
    presence_ = core_->admissions.present(window());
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
      // While its call waits for the gate, a page that sent the room read for it, or whose
      // call is in whole, waits for the program; one that stopped sending short of that is as
      // quiet as any other. Counted in the page's own bytes, not in the window the kernel
      // offers it: how much of them the kernel takes in depends on its buffers and the load.
      const bool pushing = waiting_for_gate_ && (inbound_used_ - wait_from_ + progress->unread >= kWaitingRoom ||
                                                 ws_.is_message_done() || rest_is_in(progress->unread));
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
    // that waits for the gate has nothing under way once its room is read).
    if ((!reading_ || (waiting_for_gate_ && !waiting_read_)) && !writing_) end();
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
        if (waiting_for_gate_) want = std::min(want, wait_from_ + kWaitingRoom - inbound_used_);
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
    waiting_read_ = false;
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
      if (heavy_top_ && !has_pass() && !lost_) {
        if (!waiting_for_gate_) wait_for_gate();
        return read_while_waiting();
      }
      return read_piece();
    }
    if (waiting_for_gate_) return;  // in whole before its turn: handed over once let in
    on_message_read();
  }

  // While its call waits for the gate, the page's next bytes are read up to the room.
  void read_while_waiting() {
    if (inbound_used_ >= wait_from_ + kWaitingRoom) return;  // the rest waits in the socket
    waiting_read_ = true;
    read_piece();
  }

  void on_message_read() {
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
    wait_from_ = inbound_used_;
    core_->heavy_calls.enter(window(), inbound_used_, [self = shared_from_this()](HeavyCallGate::Pass pass) mutable {
      asio::post(self->ws_.get_executor(), [self, pass = std::move(pass)]() mutable {
        self->waiting_for_gate_ = false;
        if (self->ended_ || self->closing_) {
          // a read still under way ends with the socket
          if (!self->waiting_read_) self->reading_ = false;
          return;
        }
        self->pass_ = std::move(pass);
        self->start_turn_clock();
        if (self->waiting_read_) return;  // its piece reads on with the pass
        if (self->ws_.is_message_done()) return self->on_message_read();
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
        window(), size, [self = shared_from_this(), message = std::move(message)](HeavyCallGate::Pass pass) mutable {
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
    presence_.reset();  // the window's ticket lasts the grace from the last page's end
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
  // Where the message's storage stood when it began to wait, and whether a read of its room
  // is under way.
  std::size_t wait_from_ = 0;
  bool waiting_read_ = false;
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
  std::shared_ptr<void> presence_;     // while connected: its window is open
};

}  // namespace

void start_ws_session(tcp::socket socket, ConnectionSlot slot, std::shared_ptr<Core> core, std::string window,
                      bool admitted, bool own_browser, http::request<http::string_body> req) {
  std::make_shared<WsSession>(std::move(socket), std::move(slot), std::move(core), std::move(window), admitted,
                              own_browser)
      ->start(std::move(req));
}

}  // namespace velkor::shell::server_parts
