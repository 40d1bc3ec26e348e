/*
 * Supplies the helpers the services tests run on: a small HTTP server, temporary folders, file
 * access, environment overrides and a way to call shell services. The server answers from its own
 * thread, one connection after another, out of a map that put fills under the same mutex. Service
 * calls go through a real CommandTable: post_service dispatches with a callback, and call_service
 * wraps that into a blocking call which also checks that exactly one answer comes.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/loopback_socket.hpp"
#include "services/test_support.hpp"
#include "shell/services/services.hpp"

namespace svc_test {

LoopbackHttpServer::LoopbackHttpServer() {
  // port_ is passed in to receive the port that base() later puts into its addresses.
  fd_ = velkor::testing::listen_loopback(port_, 16);
  if (fd_ < 0) {
    ADD_FAILURE() << "loopback server could not listen";
    return;
  }
  // Started last, since serve uses fd_ at once. After a failed listen there is no thread, and the
  // destructor copes with that through its two checks.
  thread_ = std::thread([this] { serve(); });
}

// The order matters: the thread is joined before the socket is closed, or serve could go on
// polling a descriptor number that has been reused.
LoopbackHttpServer::~LoopbackHttpServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

// Replaces an earlier entry for the path, so a test can change an answer between two requests.
void LoopbackHttpServer::put(const std::string& path, std::string body, int status) {
  std::lock_guard lock(mutex_);
  files_[path] = {status, std::move(body)};
}

void LoopbackHttpServer::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // The 50 ms limit is how often stop_ gets looked at, and so about how long the destructor
    // waits on an idle server.
    if (poll(&p, 1, 50) <= 0) continue;
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::string req;
    char buf[4096];
    // Reads up to the blank line that ends the headers. The size is tested before each read, so a
    // request can pass 65536 bytes by at most one buffer.
    while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 5000) <= 0) break;
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, static_cast<std::size_t>(n));
    }
    // Counted before the answer is sent, so a client that has its response is already included in
    // requests().
    ++requests_;
    std::string path;
    {
      // "GET /pkg HTTP/1.1" yields the path "/pkg". An empty request leaves the path empty, which
      // falls through to 404 unless that key was put.
      std::istringstream line(req.substr(0, req.find("\r\n")));
      std::string method;
      line >> method >> path;
    }
    int status = 404;
    std::string body = "not found";
    {
      std::lock_guard lock(mutex_);
      if (auto it = files_.find(path); it != files_.end()) {
        status = it->second.first;
        body = it->second.second;
      }
    }
    std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n\r\n";
    std::string all = head + body;
    std::size_t done = 0;
    while (done < all.size()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
      // an error instead of a SIGPIPE that would end the test program.
      ssize_t n = send(c, all.data() + done, all.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    shutdown(c, SHUT_WR);
    close(c);
  }
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velkor-svc-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer.
  char* made = mkdtemp(tmpl.data());
  path_ = made ? made : tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty string, so callers cannot tell it from an empty
// file.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_all(const std::filesystem::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// The old value is saved before the change. Without one, old_ stays empty and the destructor
// unsets the variable again.
ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  if (const char* v = std::getenv(name)) old_ = v;
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

void post_service(const std::string& window, const std::string& name, const velkor::Json& args,
                  std::function<void(velkor::Outcome)> respond) {
  static velkor::CommandTable* table = [] {
    auto* t = new velkor::CommandTable();  // a test's last service may still run at exit
    velkor::bind_shell_services(*t);
    return t;
  }();
  velkor::Call call;
  call.cmd = "shell:" + name;
  call.args = args;
  call.window = window;
  call.respond = respond;
  // respond was copied into the call, so it is still usable here after the move.
  if (!table->dispatch(std::move(call)))
    respond(velkor::Outcome::failure(velkor::CommandTable::not_found_text("shell:" + name)));
}

velkor::Outcome call_service(const std::string& window, const std::string& name, const velkor::Json& args) {
  // Shared with the callback, because a late answer may arrive after this function has timed out
  // and returned.
  auto promise = std::make_shared<std::promise<velkor::Outcome>>();
  auto count = std::make_shared<std::atomic<int>>(0);
  auto future = promise->get_future();
  post_service(window, name, args, [promise, count](velkor::Outcome o) {
    // Setting a promise twice throws, so a second answer is only counted here and reported below.
    if (count->fetch_add(1) == 0) promise->set_value(std::move(o));
  });
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "shell:" << name << " did not answer";
    return velkor::Outcome::failure("no answer");
  }
  auto out = future.get();
  // A second answer would arrive right after the first; give it a moment to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(count->load(), 1) << "shell:" << name << " answered more than once";
  return out;
}

}  // namespace svc_test
