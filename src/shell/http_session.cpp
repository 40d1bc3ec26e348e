// The HTTP session and its routes (one of the shell's two Beast translation units).
#include "shell/http_session.hpp"

#include <array>
#include <chrono>
#include <list>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/dispatch.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "shell/launch_page.hpp"
#include "shell/ws_session.hpp"

namespace velkor::shell::server_parts {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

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

// One request as it came in, for the routes to look at.
struct Exchange {
  explicit Exchange(http::request<http::string_body> r)
      : req(std::move(r)), version(req.version()), keep_alive(req.keep_alive()), target(sv(req.target())) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  http::request<http::string_body> req;
  const unsigned version;
  const bool keep_alive;
  const std::string_view target;  // into req
};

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
    Exchange ex(parser_->release());
    for (const Route& route : kRoutes) {
      if (route.match(*core_, ex)) return (this->*route.handle)(ex);
    }
  }

  // A row of the route table: the first row whose match holds answers the request.
  struct Route {
    bool (*match)(const Core&, const Exchange&);
    void (HttpSession::*handle)(Exchange&);
  };
  static const std::array<Route, 9> kRoutes;

  void foreign_host(Exchange& ex) { refuse(ex.version, "forbidden host\n"); }
  void not_a_proxy(Exchange& ex) { refuse(ex.version, "not a proxy\n"); }

  void after_break_in(Exchange& ex) { restart_page(ex.version); }

  void upgrade(Exchange& ex) {
    const unsigned version = ex.version;
    const std::string_view target = ex.target;
    if (target_path(target) != "/ipc") {
      return send(text_response(http::status::not_found, version, false, "not found\n"));
    }
    if (!origin_allowed(sv(ex.req[http::field::origin]), core_->port) || !has_session_cookie(*core_, ex.req)) {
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
    const bool own_browser = has_cookie(ex.req, kOwnBrowserCookie, core_->own_browser_key);
    start_ws_session(std::move(socket), std::move(slot_), core_, std::move(window), granted.has_value(), own_browser,
                     std::move(ex.req));
  }

  void method_not_allowed(Exchange& ex) {
    auto res = text_response(http::status::method_not_allowed, ex.version, ex.keep_alive, "method not allowed\n");
    res->set(http::field::allow, "GET, HEAD");
    send(res);
  }

  void launch(Exchange& ex) {
    const unsigned version = ex.version;
    const bool keep_alive = ex.keep_alive;
    const std::string_view target = ex.target;
    const auto code = query_param(target, "launch");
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
    if (right_code && has_session_cookie(*core_, ex.req)) {
      // The launch address opened again by the browser that holds the session. While no main
      // window is connected, the page it opens becomes the main window (the old ticket stops
      // working); otherwise it goes on as a page without a ticket, which is told that the
      // app is already open. Only the code does this: every window of the session (the
      // desktop widget windows too) holds the cookie.
      auto res = text_response(http::status::found, version, keep_alive, "");
      res->set(http::field::location,
               core_->hub->has_window("main") ? std::string("/") : "/?ticket=" + core_->admissions.renew_main_ticket());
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
    refuse(version, "This launch address is not valid or was already used. Start velkor-rezu again for a new one.\n");
  }

  void window_code(Exchange& ex) {
    // A window the shell created swaps its one-time code for its ticket, and for the session's
    // cookie, so that it holds the session however its browser came to open it.
    const auto code = query_param(ex.target, "window-code");
    const std::optional<std::string> ticket = core_->admissions.redeem(
        *code, [core = core_.get()](const std::string& label) { return core->window_open(label); });
    if (!ticket) {
      return refuse(ex.version, "This window address is not valid, was already used, or its window is open.\n");
    }
    auto res = text_response(http::status::found, ex.version, ex.keep_alive, "");
    res->set(http::field::location, "/?ticket=" + *ticket);
    res->set(http::field::set_cookie,
             std::string(kSessionCookie) + "=" + core_->secret() + "; HttpOnly; SameSite=Strict; Path=/");
    res->set("Referrer-Policy", "no-referrer");
    send(res);
  }

  void already_open(Exchange& ex) { html_page(http::status::ok, ex.version, kAlreadyOpenPage); }

  void serve_file(Exchange& ex) {
    const http::request<http::string_body>& req = ex.req;
    const unsigned version = ex.version;
    const bool keep_alive = ex.keep_alive;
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

const std::array<HttpSession::Route, 9> HttpSession::kRoutes{{
    // A request for another address, as to a proxy: the app window's browser sends every one
    // here (see plan_window), and none is passed on, whatever its Host.
    {[](const Core&, const Exchange& ex) { return !ex.target.starts_with('/'); }, &HttpSession::not_a_proxy},
    // A foreign Host is a page of another site that resolved its name to us.
    {[](const Core& core, const Exchange& ex) { return !host_allowed(sv(ex.req[http::field::host]), core.port); },
     &HttpSession::foreign_host},
    {[](const Core& core, const Exchange&) { return core.broken_in.load(); }, &HttpSession::after_break_in},
    {[](const Core&, const Exchange& ex) { return websocket::is_upgrade(ex.req); }, &HttpSession::upgrade},
    {[](const Core&, const Exchange& ex) {
       return ex.req.method() != http::verb::get && ex.req.method() != http::verb::head;
     },
     &HttpSession::method_not_allowed},
    {[](const Core&, const Exchange& ex) { return query_param(ex.target, "launch").has_value(); },
     &HttpSession::launch},
    {[](const Core&, const Exchange& ex) { return query_param(ex.target, "window-code").has_value(); },
     &HttpSession::window_code},
    {[](const Core&, const Exchange& ex) { return target_path(ex.target) == kAlreadyOpenPath; },
     &HttpSession::already_open},
    {[](const Core&, const Exchange&) { return true; }, &HttpSession::serve_file},
}};

}  // namespace

void start_http_session(tcp::socket socket, std::shared_ptr<Core> core) {
  std::make_shared<HttpSession>(std::move(socket), std::move(core))->run();
}

}  // namespace velkor::shell::server_parts
