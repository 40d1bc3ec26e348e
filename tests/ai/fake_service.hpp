// Loopback doubles for the assistant's tests and benchmark: a scripted HTTP chat service
// (optionally over TLS), an HTTP proxy with CONNECT, and a SOCKS 4/4a/5 proxy. Everything
// listens on 127.0.0.1 and connects only to 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef VELKOR_TEST_TLS
#include <openssl/err.h>
#include <openssl/ssl.h>
#endif

#include "tests/common/loopback_socket.hpp"

namespace velkor::testing {

// A port on which nothing listens (bound, then closed).
inline std::uint16_t closed_port() {
  // Port 0 asks the system for a free port, and the chosen number comes back through the same
  // variable.
  std::uint16_t p = 0;
  int fd = listen_loopback(p);
  ::close(fd);
  return p;
}

// Accept loop with one thread per connection; stop() ends all of them.
class LoopbackServer {
 public:
  // stop() does its work once, so it does not matter if a test or a derived destructor has already
  // called it.
  virtual ~LoopbackServer() { stop(); }
  std::uint16_t port() const { return port_; }
  bool stopping() const { return stopping_.load(); }

  // The port is known before the accept thread exists, so port() can be used as soon as this
  // returns. A server runs once: stopping_ is not reset.
  void start() {
    listen_fd_ = listen_loopback(port_);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  void stop() {
    // The exchange lets just the first caller through; later calls return at once.
    if (stopping_.exchange(true)) return;
    // On Linux this wakes a blocked accept() with an error, and the loop then sees stopping_ and
    // leaves. The descriptor is closed after the join, so its number cannot be reused while the
    // loop still has it.
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    if (accept_thread_.joinable()) accept_thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    // The threads are moved out under the lock but joined without it, because serve() takes the
    // same mutex to record what it saw and would otherwise deadlock with this join. The accept
    // thread has ended by now, so no thread can be added.
    std::vector<std::thread> threads;
    {
      std::lock_guard lk(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }
  // Counts accepted connections, including those that close before sending a request.
  int connections() const { return connections_.load(); }

 protected:
  // Runs on the connection's own thread. The caller closes fd after it returns, so implementations
  // must not close it.
  virtual void serve(int fd) = 0;

  // Waits for readable data; false when stopping or after the timeout.
  bool wait_readable(int fd, int timeout_ms) const {
    // Polls in slices of 50 ms so that a long wait, such as the 10000 ms used below, still notices
    // stop() quickly. A hang-up or socket error also counts as readable; the read that follows
    // reports it.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!stopping()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
    }
    return false;
  }

  // Guards the thread list here and the records kept by derived classes; mutable so that their
  // const getters can lock it.
  mutable std::mutex mutex_;

 private:
  void accept_loop() {
    while (!stopping()) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) {
        if (stopping()) return;
        continue;
      }
      // Without this the system may hold back small writes to join them, which would blur the
      // timing of scripted pieces.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ++connections_;
      // Held while the thread is stored. A new thread that wants the mutex waits until then.
      // Finished threads stay in the list until stop() joins them.
      std::lock_guard lk(mutex_);
      threads_.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  }

  std::atomic<bool> stopping_{false};
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::thread accept_thread_;
  std::vector<std::thread> threads_;
};

inline std::string lower_ascii(std::string s) {
  // The cast matters: tolower() is undefined for negative char values, which bytes above 127 can
  // be.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Request {
  std::string method;
  std::string target;                                        // as sent (origin or absolute form)
  std::string path;                                          // origin form
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // The name may be in any case. When a header is repeated, the first one wins.
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
      if (n == lower_ascii(name)) return v;
    }
    return std::nullopt;
  }
};

// Splits a request head; false when it is not one.
inline bool parse_head(const std::string& head, Request& r) {
  auto eol = head.find("\r\n");
  std::string first = head.substr(0, eol);
  // The target lies between the first and the last space: for "POST /v1/x HTTP/1.1" these are at 4
  // and 10, which gives 5 characters from position 5. A line with a single space has s1 equal to
  // s2 and is rejected.
  auto s1 = first.find(' ');
  auto s2 = first.rfind(' ');
  if (s1 == std::string::npos || s2 == s1) return false;
  r.method = first.substr(0, s1);
  r.target = first.substr(s1 + 1, s2 - s1 - 1);
  r.path = r.target;
  if (r.path.rfind("http://", 0) == 0 || r.path.rfind("https://", 0) == 0) {
    // Looks for the slash after the host by starting past the "//". An absolute target without a
    // path becomes "/".
    auto slash = r.path.find('/', r.path.find("//") + 2);
    r.path = slash == std::string::npos ? "/" : r.path.substr(slash);
  }
  std::size_t pos = eol + 2;
  while (pos < head.size()) {
    auto e = head.find("\r\n", pos);
    if (e == std::string::npos || e == pos) break;
    std::string line = head.substr(pos, e - pos);
    auto colon = line.find(':');
    // A line without a colon is skipped rather than failing the whole head.
    if (colon != std::string::npos) {
      std::string v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      r.headers.emplace_back(lower_ascii(line.substr(0, colon)), v);
    }
    pos = e + 2;
  }
  return true;
}

// One piece of a scripted reply, written after `delay_ms`.
struct Piece {
  std::string bytes;
  int delay_ms = 0;
};

struct Script {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "text/event-stream"}};
  std::vector<Piece> pieces;
  // Chunked ends the body with a zero chunk, Length announces the sum of all pieces, and Close
  // lets the end of the connection mark the end.
  enum class Framing { Chunked, Close, Length } framing = Framing::Chunked;
  bool stall = false;          // keep the connection open after the pieces, without an end
  bool cut_mid_chunk = false;  // announce a longer last chunk than is sent, then close
  int head_delay_ms = 0;
  // Checked first by play(), so the other fields have no effect when it is set.
  bool no_head = false;  // never answer (stalls in the send)
};

// Borrows the descriptor and the server: the accept loop's thread closes the one, and stop() joins
// that thread while the other still exists.
class Conn {
 public:
  Conn(int fd, const LoopbackServer& server) : fd_(fd), server_(server) {}
  virtual ~Conn() = default;
  virtual bool write(std::string_view b) {
    while (!b.empty()) {
      // send() may take part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
      // peer into an error result instead of a signal that would end the test process.
      ssize_t n = ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      b.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  virtual ssize_t read(char* buf, std::size_t n) { return ::recv(fd_, buf, n, 0); }
  // True when bytes are already decoded in memory, where poll() cannot see them. A plain socket
  // has no such buffer.
  virtual bool pending() { return false; }

  // Sleeps in small steps; false when the server stops meanwhile.
  bool sleep_ms(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      if (server_.stopping()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5, ms)));
    }
    return true;
  }
  // Holds the connection open until the peer closes it or the server stops.
  void stall() {
    char buf[512];
    while (!server_.stopping()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        // Input is read and thrown away, since a result of zero or less is how the peer's close
        // shows up.
        if (read(buf, sizeof buf) <= 0) return;
      }
    }
  }
  // The time right after the most recent write of a piece (for latency figures).
  std::chrono::steady_clock::time_point last_write;

  int fd() const { return fd_; }

 protected:
  int fd_;
  const LoopbackServer& server_;
};

inline std::string hex_size(std::size_t n) {
  // Chunk sizes are hexadecimal: 26 gives "1a".
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

// Writes a scripted reply.
inline void play(Conn& c, const Script& s, const std::function<void(std::size_t)>& after_piece = nullptr) {
  if (s.no_head) {
    c.stall();
    return;
  }
  if (s.head_delay_ms && !c.sleep_ms(s.head_delay_ms)) return;
  std::string head = "HTTP/1.1 " + std::to_string(s.status) + " Scripted\r\n";
  for (const auto& [n, v] : s.headers) head += n + ": " + v + "\r\n";
  if (s.framing == Script::Framing::Chunked) head += "Transfer-Encoding: chunked\r\n";
  if (s.framing == Script::Framing::Length) {
    std::size_t total = 0;
    for (const auto& p : s.pieces) total += p.bytes.size();
    head += "Content-Length: " + std::to_string(total) + "\r\n";
  }
  // One request is served per connection, so the client is told not to reuse it.
  head += "Connection: close\r\n\r\n";
  if (!c.write(head)) return;
  for (std::size_t i = 0; i < s.pieces.size(); ++i) {
    const auto& p = s.pieces[i];
    if (p.delay_ms && !c.sleep_ms(p.delay_ms)) return;
    bool ok = true;
    if (s.framing == Script::Framing::Chunked) {
      // Announces 100 bytes more than it sends: a last piece of 20 bytes is declared as 78,
      // hexadecimal for 120. The short wait lets the bytes go out before the return leads to the
      // close. after_piece is not called for this piece.
      if (s.cut_mid_chunk && i + 1 == s.pieces.size()) {
        c.write(hex_size(p.bytes.size() + 100) + "\r\n" + p.bytes);
        c.sleep_ms(30);
        return;
      }
      // An empty piece is not written, because a chunk of size zero would end the body. Its delay
      // and callback still happen.
      if (!p.bytes.empty()) ok = c.write(hex_size(p.bytes.size()) + "\r\n" + p.bytes + "\r\n");
    } else {
      ok = c.write(p.bytes);
    }
    // Set before the callback, so after_piece can already read the time of its own piece.
    c.last_write = std::chrono::steady_clock::now();
    if (after_piece) after_piece(i);
    if (!ok) return;
  }
  // Comes before the closing chunk, so with chunked framing the client gets every piece but no end
  // of body.
  if (s.stall) {
    c.stall();
    return;
  }
  if (s.framing == Script::Framing::Chunked) c.write("0\r\n\r\n");
}

// The scripted chat service. The handler sees every request and answers it on the
// connection; requests are recorded in arrival order.
class FakeService : public LoopbackServer {
 public:
  using Handler = std::function<void(const Request&, Conn&)>;

  explicit FakeService(Handler h = nullptr) : handler_(std::move(h)) {}
  ~FakeService() override {
    // The connection threads use this class's handler, records and TLS context, so they must be
    // joined before those go away. The base destructor would run too late for that.
    stop();
#ifdef VELKOR_TEST_TLS
    if (ctx_) SSL_CTX_free(ctx_);
#endif
  }

  void set_handler(Handler h) {
    // Requests already being answered hold their own copy of the old handler; the new one applies
    // to requests recorded later.
    std::lock_guard lk(mutex_);
    handler_ = std::move(h);
  }
  // Every request gets the same script.
  void set_script(Script s) {
    set_handler([s](const Request&, Conn& c) { play(c, s); });
  }
  std::vector<Request> requests() const {
    std::lock_guard lk(mutex_);
    return requests_;
  }
  std::string url() const { return scheme_ + "://127.0.0.1:" + std::to_string(port()); }

#ifdef VELKOR_TEST_TLS
  // Serves TLS with the given certificate chain and key (PEM files).
  bool use_tls(const std::string& cert_file, const std::string& key_file) {
    // Must be called before start(), since the connection threads read the context without a lock.
    // It also switches url() to https.
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_) return false;
    scheme_ = "https";
    return SSL_CTX_use_certificate_chain_file(ctx_, cert_file.c_str()) == 1 &&
           SSL_CTX_use_PrivateKey_file(ctx_, key_file.c_str(), SSL_FILETYPE_PEM) == 1;
  }
#endif

 protected:
  void serve(int fd) override {
    std::unique_ptr<Conn> conn;
#ifdef VELKOR_TEST_TLS
    if (ctx_) {
      auto tls = std::make_unique<TlsConn>(fd, *this, ctx_);
      // A failed handshake ends the connection with no request recorded, though connections() has
      // counted it.
      if (!tls->ok) return;
      conn = std::move(tls);
    }
#endif
    if (!conn) conn = std::make_unique<Conn>(fd, *this);
    std::string data;
    char buf[4096];
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      // pending() is asked first because TLS may have decrypted more than the last read took;
      // waiting on the socket for those bytes could time out.
      if (!conn->pending() && !wait_readable(fd, 10000)) return;
      ssize_t n = conn->read(buf, sizeof buf);
      if (n <= 0) return;
      data.append(buf, static_cast<std::size_t>(n));
    }
    Request r;
    // The two extra characters keep the line end of the last header, which parse_head() needs to
    // find that line.
    if (!parse_head(data.substr(0, head_end + 2), r)) return;
    std::size_t want = 0;
    if (auto cl = r.header("content-length")) want = std::stoul(*cl);
    // The read that completed the head may also have brought part of the body. With a
    // Content-Length of 10 and 4 bytes here, the loop fetches the rest.
    r.body = data.substr(head_end + 4);
    while (r.body.size() < want) {
      if (!conn->pending() && !wait_readable(fd, 10000)) return;
      ssize_t n = conn->read(buf, sizeof buf);
      if (n <= 0) return;
      r.body.append(buf, static_cast<std::size_t>(n));
    }
    // The request is recorded before it is answered, so a test that has its reply can find it in
    // requests(). The handler is copied and run outside the lock, so a long stall does not block
    // other connections or the getters.
    Handler h;
    {
      std::lock_guard lk(mutex_);
      requests_.push_back(r);
      h = handler_;
    }
    if (h) h(r, *conn);
  }

 private:
#ifdef VELKOR_TEST_TLS
  class TlsConn : public Conn {
   public:
    TlsConn(int fd, const LoopbackServer& s, SSL_CTX* ctx) : Conn(fd, s), ssl_(SSL_new(ctx)) {
      SSL_set_fd(ssl_, fd);
      ok = SSL_accept(ssl_) == 1;
    }
    ~TlsConn() override {
      // Sends the closing notice, and only if the handshake succeeded. Neither call closes the
      // socket, which stays with the accept loop's thread.
      if (ok) SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    bool write(std::string_view b) override {
      while (!b.empty()) {
        int n = SSL_write(ssl_, b.data(), static_cast<int>(b.size()));
        if (n <= 0) return false;
        b.remove_prefix(static_cast<std::size_t>(n));
      }
      return true;
    }
    ssize_t read(char* buf, std::size_t n) override { return SSL_read(ssl_, buf, static_cast<int>(n)); }
    bool pending() override { return SSL_pending(ssl_) > 0; }
    bool ok = false;

   private:
    SSL* ssl_;
  };
  SSL_CTX* ctx_ = nullptr;
#endif
  Handler handler_;
  std::vector<Request> requests_;
  std::string scheme_ = "http";
};

// Copies bytes both ways until either side closes.
inline void pipe_both(int a, int b, const LoopbackServer& server) {
  char buf[16384];
  while (!server.stopping()) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (::poll(p, 2, 20) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors are read too, so that recv() reports the end. When one side ends, both
      // directions stop; the caller closes the sockets.
      if (p[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        int to = i == 0 ? b : a;
        if (::send(to, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
      }
    }
  }
}

inline std::optional<std::uint16_t> loopback_port_of(const std::string& host_port) {
  auto colon = host_port.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = host_port.substr(0, colon);
  if (host != "127.0.0.1") return std::nullopt;
  return static_cast<std::uint16_t>(std::stoul(host_port.substr(colon + 1)));
}

// An HTTP proxy: CONNECT tunnels and absolute-form requests, to 127.0.0.1 only.
class HttpProxy : public LoopbackServer {
 public:
  struct Seen {
    std::string method;
    std::string target;
    std::optional<std::string> proxy_authorization;
  };
  std::vector<Seen> seen() const {
    std::lock_guard lk(mutex_);
    return seen_;
  }

 protected:
  void serve(int fd) override {
    std::string data;
    char buf[4096];
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!wait_readable(fd, 10000)) return;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<std::size_t>(n));
    }
    Request r;
    if (!parse_head(data.substr(0, head_end + 2), r)) return;
    {
      std::lock_guard lk(mutex_);
      // Recorded before the target is checked, so refused requests are listed as well.
      seen_.push_back({r.method, r.target, r.header("proxy-authorization")});
    }
    std::optional<std::uint16_t> port;
    if (r.method == "CONNECT") {
      port = loopback_port_of(r.target);
    } else if (r.target.rfind("http://", 0) == 0) {
      std::string rest = r.target.substr(7);
      port = loopback_port_of(rest.substr(0, rest.find('/')));
    }
    int up = port ? connect_loopback(*port) : -1;
    if (up < 0) {
      const char* refuse = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      ::send(fd, refuse, std::strlen(refuse), MSG_NOSIGNAL);
      return;
    }
    // A tunnel is confirmed to the client and the CONNECT head is not passed on. Any other request
    // is forwarded byte for byte, absolute target included, which is why parse_head() reduces such
    // a target to its path.
    if (r.method == "CONNECT") {
      const char* ok = "HTTP/1.1 200 Connection established\r\n\r\n";
      ::send(fd, ok, std::strlen(ok), MSG_NOSIGNAL);
      std::string rest = data.substr(head_end + 4);
      // Bytes that arrived right behind the head already belong to the tunnel and would be lost
      // otherwise.
      if (!rest.empty()) ::send(up, rest.data(), rest.size(), MSG_NOSIGNAL);
    } else {
      ::send(up, data.data(), data.size(), MSG_NOSIGNAL);
    }
    pipe_both(fd, up, *this);
    ::close(up);
  }

 private:
  std::vector<Seen> seen_;
};

// SOCKS 4, 4a and 5 (no authentication), to 127.0.0.1 only.
class SocksProxy : public LoopbackServer {
 public:
  struct Seen {
    int version = 0;
    std::string host;  // as the client named it: an address or a name
    std::uint16_t port = 0;
  };
  std::vector<Seen> seen() const {
    std::lock_guard lk(mutex_);
    return seen_;
  }

 protected:
  // n is the total length wanted in out, not the number of bytes to add: with 1 byte held and n of
  // 8 it asks for at most 7. It does not read beyond n, so data after the handshake stays in the
  // socket for pipe_both().
  bool read_n(int fd, std::string& out, std::size_t n) {
    char buf[512];
    while (out.size() < n) {
      if (!wait_readable(fd, 10000)) return false;
      ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) return false;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return true;
  }
  bool read_cstr(int fd, std::string& out) {
    for (;;) {
      std::string c;
      if (!read_n(fd, c, 1)) return false;
      // The closing zero byte is consumed but not stored.
      if (c[0] == '\0') return true;
      out += c;
    }
  }
  void serve(int fd) override {
    std::string b;
    if (!read_n(fd, b, 1)) return;
    Seen s;
    s.version = static_cast<unsigned char>(b[0]);
    if (s.version == 4) {
      if (!read_n(fd, b, 8)) return;
      // The port is sent high byte first: 0x1F and 0x90 give 31 * 256 + 144 = 8080. The address
      // follows in bytes 4 to 7.
      s.port = static_cast<std::uint16_t>((static_cast<unsigned char>(b[2]) << 8) | static_cast<unsigned char>(b[3]));
      auto ip = [&](int i) { return std::to_string(static_cast<unsigned char>(b[4 + i])); };
      s.host = ip(0) + "." + ip(1) + "." + ip(2) + "." + ip(3);
      std::string user;
      if (!read_cstr(fd, user)) return;
      // An address of the form 0.0.0.x with x not zero marks 4a: the real host name follows the
      // user name, which therefore has to be read first even though it is not used.
      if (b[4] == 0 && b[5] == 0 && b[6] == 0 && b[7] != 0) {
        s.host.clear();
        if (!read_cstr(fd, s.host)) return;
      }
    } else if (s.version == 5) {
      if (!read_n(fd, b, 2)) return;
      // The greeting lists nm methods of one byte each. They are read to clear the way for the
      // request, and "no authentication" is answered whatever they are.
      std::size_t nm = static_cast<unsigned char>(b[1]);
      if (!read_n(fd, b, 2 + nm)) return;
      ::send(fd, "\x05\x00", 2, MSG_NOSIGNAL);
      std::string req;
      if (!read_n(fd, req, 4)) return;
      int atyp = static_cast<unsigned char>(req[3]);
      if (atyp == 1) {
        if (!read_n(fd, req, 10)) return;
        auto ip = [&](int i) { return std::to_string(static_cast<unsigned char>(req[4 + i])); };
        s.host = ip(0) + "." + ip(1) + "." + ip(2) + "." + ip(3);
        s.port =
            static_cast<std::uint16_t>((static_cast<unsigned char>(req[8]) << 8) | static_cast<unsigned char>(req[9]));
      } else if (atyp == 3) {
        if (!read_n(fd, req, 5)) return;
        std::size_t len = static_cast<unsigned char>(req[4]);
        // The name has a length byte before it and the port after it. For "localhost" len is 9, so
        // the request is 16 bytes long with the port at 14 and 15.
        if (!read_n(fd, req, 5 + len + 2)) return;
        s.host = req.substr(5, len);
        s.port = static_cast<std::uint16_t>((static_cast<unsigned char>(req[5 + len]) << 8) |
                                            static_cast<unsigned char>(req[6 + len]));
      } else {
        return;
      }
    } else {
      return;
    }
    {
      std::lock_guard lk(mutex_);
      seen_.push_back(s);
    }
    // Names are recorded but not resolved, so a client that sends "localhost" is refused, while a
    // test can still check which form it sent.
    int up = s.host == "127.0.0.1" ? connect_loopback(s.port) : -1;
    if (s.version == 4) {
      // In version 4, 0x5A means granted and 0x5B refused; the remaining bytes are left zero.
      const char reply[8] = {0, static_cast<char>(up >= 0 ? 0x5A : 0x5B), 0, 0, 0, 0, 0, 0};
      ::send(fd, reply, 8, MSG_NOSIGNAL);
    } else {
      // Status 0 is success and 5 is connection refused. The 1 announces an IPv4 address, sent as
      // zeros together with the port, which makes 10 bytes.
      const char reply[10] = {5, static_cast<char>(up >= 0 ? 0 : 5), 0, 1, 0, 0, 0, 0, 0, 0};
      ::send(fd, reply, 10, MSG_NOSIGNAL);
    }
    if (up < 0) return;
    pipe_both(fd, up, *this);
    ::close(up);
  }

 private:
  std::vector<Seen> seen_;
};

}  // namespace velkor::testing
