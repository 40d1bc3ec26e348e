// The server's core: the listening socket, the accept loop and the I/O thread. The sessions
// live in http_session.cpp and ws_session.cpp (the shell's only Beast translation units).
#include "shell/server.hpp"

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "lib/panic.hpp"
#include "shell/http_session.hpp"
#include "shell/server_parts.hpp"

namespace velkor::shell {

namespace server_parts {

// Keeps a program started by this one from inheriting the socket and holding it open after it is
// closed here. The flags are read first so that others stay set; a failure is ignored.
void set_cloexec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace server_parts

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using server_parts::Core;
using server_parts::set_cloexec;

// ---- server ----

struct Server::Impl {
  // Declared before the acceptor and the timer, which refer to it, so that it is destroyed after
  // them. The 1 tells Asio that a single thread runs it.
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  asio::steady_timer retry{ioc};
  std::shared_ptr<Core> core;
  std::uint16_t requested_port;
  std::thread io_thread;
  bool stopped = false;

  // Keeps one accept pending at a time: each completion starts the next, directly or through the
  // retry timer. A path that returns without doing either ends accepting for good.
  void do_accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      // The accept was cancelled, as when the acceptor closes, so the chain ends here.
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        // Out of descriptors and the like: try again shortly instead of spinning.
        retry.expires_after(100ms);
        retry.async_wait([this](boost::system::error_code e) {
          if (!e) do_accept();
        });
        return;
      }
      set_cloexec(socket.native_handle());
      // Answers go out at once: with Nagle's rule a short answer behind an unacknowledged one
      // waits for the page's delayed acknowledgement (about 40 ms).
      boost::system::error_code nodelay_ec;
      socket.set_option(tcp::no_delay(true), nodelay_ec);
      if (core->connections.make_room()) {
        server_parts::start_http_session(std::move(socket), core);
      } else {
        boost::system::error_code ignored;
        socket.close(ignored);  // every connection is a page's: keep the descriptors for them
      }
      do_accept();
    });
  }
};

// Sets aside a quarter of the limit, at least 64, and never answers less than 16. A limit of 1024
// reserves 256 and gives 768; 100 reserves 64 and gives 36; 80 is not above 64 + 16 and gives 16.
// Comparing before subtracting keeps a limit below the reserve from wrapping around to a huge
// count.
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
    // The soft limit is the one in force. An unlimited one counts as 1048576, which gives 786432
    // connections; 1024 stands when the call fails.
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0) open_files = r.rlim_cur == RLIM_INFINITY ? (1u << 20) : r.rlim_cur;
    limits.max_connections = connection_cap_for(open_files);
  }
  impl_->core = std::make_shared<Core>(table, app->hub(), files, limits);
  keep_memory_reserve();
  impl_->requested_port = port;
}

Server::~Server() { stop(); }

// Each step runs only while ec is clear, so the first failure reaches the throws below with its
// own message.
void Server::listen() {
  const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), impl_->requested_port);
  const std::string where = "127.0.0.1:" + std::to_string(impl_->requested_port);
  boost::system::error_code ec;
  impl_->acceptor.open(ep.protocol(), ec);
  // Lets a restart bind while connections of the previous run still linger in the system; a port
  // with a live listener still reports address_in_use.
  if (!ec) impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) set_cloexec(impl_->acceptor.native_handle());
  if (!ec) impl_->acceptor.bind(ep, ec);
  if (ec == asio::error::address_in_use) {
    throw PortInUse("velkor-rezu: " + where +
                    " is already in use (is velkor-rezu already running?). Choose another port with --port N "
                    "or VELKOR_PORT=N.");
  }
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw ShellError("velkor-rezu: cannot listen on " + where + ": " + ec.message());
  // With port 0 the system chose the number at bind, so it is read back. port() and launch_url()
  // answer from this field and are right only after listen().
  impl_->core->port = impl_->acceptor.local_endpoint().port();
}

// Needs listen() first. The accept is queued before the thread starts because run() returns at
// once when it has no work, which would end the thread. The thread holds a plain pointer to Impl,
// which stays valid because the destructor calls stop() and joins it.
void Server::start() {
  impl_->do_accept();
  impl_->io_thread = std::thread([impl = impl_.get()]() {
    set_current_thread_name(std::string("shell-io"));
    // A handler that failed is logged; serving goes on.
    while (!run_guarded([impl]() { impl->ioc.run(); })) {
    }
  });
}

// Stopping the context makes run() return without finishing queued handlers. The join comes before
// the hub and the acceptor are touched, so no handler runs beside them. It must not be called from
// a handler, since the I/O thread would then join itself. The flag makes the destructor's call do
// nothing after an explicit stop.
void Server::stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->ioc.stop();
  if (impl_->io_thread.joinable()) impl_->io_thread.join();
  impl_->core->hub->detach_all();
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
}

std::uint16_t Server::port() const { return impl_->core->port; }

std::string Server::launch_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->core->port) + "/?launch=" + impl_->core->launch_code;
}

const std::string& Server::launch_code() const { return impl_->core->launch_code; }

// Appends with "&" because launch_url() already carries a query.
std::string Server::own_launch_url() const {
  return launch_url() + "&" + std::string(kOwnBrowserParam) + "=" + impl_->core->own_browser_key;
}
std::string Server::session_secret() const { return impl_->core->secret(); }

void Server::on_launch_used(std::function<void()> hook) { impl_->core->set_on_launch_used(std::move(hook)); }

WindowCode Server::grant_window_code(const std::string& label, const std::string& opener,
                                     std::function<void()> on_used) {
  // An open window is refused before a code is asked for, so nothing has to be withdrawn and
  // on_used is dropped without being run.
  if (impl_->core->window_open(label)) return WindowCode{{}, WindowCode::Refused::Open};
  return impl_->core->admissions.grant_code(label, opener, std::move(on_used));
}

void Server::withdraw_window_code(const std::string& code) { impl_->core->admissions.withdraw(code); }

void Server::set_window_title(const std::string& label, std::string title) {
  impl_->core->set_window_title(label, std::move(title));
}

// The hub's counters are taken in one call and the refusals read separately, so under load the
// figures may be from slightly different moments.
ServerStats Server::stats() const {
  const HubCounters h = impl_->core->hub->counters();
  return ServerStats{impl_->core->refused.load(), h.dropped_binary, h.dropped_events, h.malformed, h.connections};
}

}  // namespace velkor::shell
