// Helpers of the services tests: a loopback HTTP server, temporary folders, answers to wait for.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "lib/command.hpp"

namespace svc_test {

// Serves fixed bodies on 127.0.0.1 (HTTP/1.1, one request per connection).
class LoopbackHttpServer {
 public:
  LoopbackHttpServer();
  ~LoopbackHttpServer();
  void put(const std::string& path, std::string body, int status = 200);
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_.load(); }

 private:
  void serve();
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::map<std::string, std::pair<int, std::string>> files_;
  std::thread thread_;
};

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_all(const std::filesystem::path& p);
void write_all(const std::filesystem::path& p, const std::string& data);

// Sets an environment variable for one scope, restoring the old value after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Hands "shell:<name>" to a command table with the services registered, as the server does.
void post_service(const std::string& window, const std::string& name, const velkor::Json& args,
                  std::function<void(velkor::Outcome)> respond);

// Calls a service and waits (generously) for its one answer.
velkor::Outcome call_service(const std::string& window, const std::string& name, const velkor::Json& args = {});

}  // namespace svc_test
