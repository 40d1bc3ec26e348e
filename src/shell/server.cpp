// The only translation unit of the shell that includes Beast (each one takes long to build).
#include "shell/server.hpp"

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "lib/panic.hpp"
#include "shell/access.hpp"

namespace velkor::shell {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kServerName = "velkor-rezu";

// What every session needs; outlives the server object while sessions still run.
struct Core {
  CommandTable& table;
  std::shared_ptr<Hub> hub;
  const EmbeddedFiles& files;
  ServerLimits limits;
  std::uint16_t port = 0;
  std::string launch_code = random_secret_hex(32);
  std::string session_secret = random_secret_hex(32);
  std::atomic<bool> launch_spent{false};
  std::atomic<std::uint64_t> refused{0};

  Core(CommandTable& t, std::shared_ptr<Hub> h, const EmbeddedFiles& f, ServerLimits l)
      : table(t), hub(std::move(h)), files(f), limits(l) {}
};

void set_cloexec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

bool has_session_cookie(const Core& core, const http::request<http::string_body>& req) {
  bool ok = false;
  auto [it, end] = req.equal_range(http::field::cookie);
  for (; it != end; ++it) {
    ok |= cookie_matches(std::string_view(it->value().data(), it->value().size()), kSessionCookie,
                         core.session_secret);
  }
  return ok;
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

class WsSession final : public Endpoint, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket socket, std::shared_ptr<Core> core, std::string window)
      : Endpoint(std::move(window), core->limits.outbox), ws_(std::move(socket)), core_(std::move(core)) {}

  void start(http::request<http::string_body> req) {
    req_ = std::move(req);
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout t{};
    t.handshake_timeout = 30s;
    t.idle_timeout = 60s;  // pings at half of it notice a page that vanished
    t.keep_alive_pings = true;
    ws_.set_option(t);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, kServerName); }));
    ws_.read_message_max(core_->limits.max_inbound_bytes);
    ws_.async_accept(req_, beast::bind_front_handler(&WsSession::on_accept, shared_from_this()));
  }

 protected:
  void wake() override { asio::post(ws_.get_executor(), beast::bind_front_handler(&WsSession::write_next, shared_from_this())); }

 private:
  void on_accept(beast::error_code ec) {
    req_ = {};
    if (ec) return;
    core_->hub->add(shared_from_this());
    do_read();
  }

  void do_read() { ws_.async_read(buffer_, beast::bind_front_handler(&WsSession::on_read, shared_from_this())); }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec) return end();
    if (ws_.got_text()) {
      const std::string text = beast::buffers_to_string(buffer_.data());
      buffer_.consume(buffer_.size());
      handle_page_text(text, shared_from_this(), core_->table, *core_->hub);
    } else {
      buffer_.consume(buffer_.size());  // pages send no binary frames
    }
    if (buffer_.capacity() > (1u << 20)) buffer_ = beast::flat_buffer();  // after a big upload
    do_read();
  }

  void write_next() {
    if (writing_) return;
    std::optional<OutMessage> m = outbox().pop();
    if (!m) return;
    writing_ = true;
    current_ = std::move(*m);
    const bool binary = current_.kind == OutMessage::Kind::Binary;
    ws_.binary(binary);
    auto buf = binary ? asio::buffer(current_.bytes) : asio::buffer(*current_.text);
    ws_.async_write(buf, beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
  }

  void on_write(beast::error_code ec, std::size_t) {
    writing_ = false;
    current_ = OutMessage{};
    if (ec) return end();
    write_next();
  }

  void end() {
    outbox().close();
    core_->hub->remove(this);
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<Core> core_;
  http::request<http::string_body> req_;
  beast::flat_buffer buffer_;
  OutMessage current_;
  bool writing_ = false;
};

// ---- HTTP session ----

class HttpSession final : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<Core> core) : stream_(std::move(socket)), core_(std::move(core)) {}

  void run() { asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&HttpSession::do_read, shared_from_this())); }

 private:
  void do_read() {
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(64 * 1024);
    stream_.expires_after(60s);
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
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
      stream_.expires_never();
      tcp::socket socket = stream_.release_socket();
      std::make_shared<WsSession>(std::move(socket), core_, std::move(window))->start(std::move(req));
      return;
    }

    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      auto res = text_response(http::status::method_not_allowed, version, keep_alive, "method not allowed\n");
      res->set(http::field::allow, "GET, HEAD");
      return send(res);
    }

    if (auto code = query_param(target, "launch")) {
      if (secret_equals(*code, core_->launch_code) && !core_->launch_spent.exchange(true)) {
        auto res = text_response(http::status::found, version, keep_alive, "");
        res->set(http::field::location, "/");
        res->set(http::field::set_cookie,
                 std::string(kSessionCookie) + "=" + core_->session_secret + "; HttpOnly; SameSite=Strict; Path=/");
        res->set("Referrer-Policy", "no-referrer");
        return send(res);
      }
      if (has_session_cookie(*core_, req)) {
        // A reload of the launch address by the window that already holds the session.
        auto res = text_response(http::status::found, version, keep_alive, "");
        res->set(http::field::location, "/");
        return send(res);
      }
      return refuse(version,
                    "This launch address is not valid or was already used. Start velkor-rezu again for a new one.\n");
    }

    serve_file(req, version, keep_alive);
  }

  void serve_file(const http::request<http::string_body>& req, unsigned version, bool keep_alive) {
    const std::string_view path = target_path(sv(req.target()));
    const EmbeddedFile* file = resolve_page_file(core_->files, path);
    if (!file) return send(text_response(http::status::not_found, version, keep_alive, "not found\n"));
    auto res = make_response(http::status::ok, version, keep_alive);
    res->set(http::field::content_type, content_type_for(file->path));
    res->set(http::field::cache_control, "no-cache");
    res->set(http::field::vary, "Accept-Encoding");
    res->set("Content-Security-Policy", std::string(content_security_policy_for(file->path)));
    if (accepts_brotli(sv(req[http::field::accept_encoding]))) {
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
  std::shared_ptr<Core> core_;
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
      std::make_shared<HttpSession>(std::move(socket), core)->run();
      do_accept();
    });
  }
};

Server::Server(CommandTable& table, std::shared_ptr<ShellApp> app, const EmbeddedFiles& files, std::uint16_t port,
               ServerLimits limits)
    : impl_(std::make_unique<Impl>()) {
  impl_->core = std::make_shared<Core>(table, app->hub(), files, limits);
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
const std::string& Server::session_secret() const { return impl_->core->session_secret; }

ServerStats Server::stats() const {
  const HubCounters h = impl_->core->hub->counters();
  return ServerStats{impl_->core->refused.load(), h.dropped_binary, h.dropped_events, h.malformed, h.connections};
}

}  // namespace velkor::shell
