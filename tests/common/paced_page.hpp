// A page connection that takes what the server sends at a set pace, straight from its socket
// (the WebSocket frames read by hand, so that nothing is read ahead of the pace), for pages
// that read large answers slowly. Header-only.
//
//   velkor::testing::PacedPage page(exe, 512 << 10);   // bytes per second
//   page.send_text(R"({"id":1,"cmd":"read_text_file","args":{"path":"/tmp/f"}})");
//   std::string answer = page.next_answer(200s);       // the text of the next answer
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <condition_variable>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/common/ws_client.hpp"

namespace velkor::testing {

class PacedPage {
 public:
  PacedPage(ExeProcess& exe, std::size_t bytes_per_second, int receive_buffer = 64 << 10)
      : PacedPage(exe.port(), exe.ticket(), exe.cookie(), bytes_per_second, receive_buffer) {}
  // A page of the window whose ticket is given, on a server at `port` (the cookie as a header value).
  PacedPage(std::uint16_t port, const std::string& ticket, const std::string& cookie, std::size_t bytes_per_second,
            int receive_buffer = 64 << 10, const std::string& window = "main")
      : pace_(static_cast<double>(bytes_per_second)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) throw std::runtime_error("connect failed");
    const std::string host = loopback_authority(port);
    send_all("GET /ipc?window=" + window + "&ticket=" + ticket + " HTTP/1.1\r\nHost: " + host +
             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
             "Sec-WebSocket-Version: 13\r\nOrigin: http://" +
             host + "\r\nCookie: " + cookie + "\r\n\r\n");
    // The reply is read a byte at a time: nothing of the first frames is taken with it.
    std::string reply;
    while (reply.size() < 4 || reply.compare(reply.size() - 4, 4, "\r\n\r\n") != 0) {
      char c;
      if (::recv(fd_, &c, 1, 0) != 1) throw std::runtime_error("no upgrade reply");
      reply += c;
    }
    if (reply.rfind("HTTP/1.1 101", 0) != 0) throw std::runtime_error("upgrade refused: " + reply.substr(0, 40));
    sockaddr_in self{};
    socklen_t self_size = sizeof self;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &self_size) == 0) local_port_ = ntohs(self.sin_port);
    last_ = std::chrono::steady_clock::now();
  }
  ~PacedPage() { ::close(fd_); }
  PacedPage(const PacedPage&) = delete;
  PacedPage& operator=(const PacedPage&) = delete;

  // The client's end of the connection, as the server sees it.
  std::uint16_t local_port() const { return local_port_; }
  void send_text(const std::string& text) { send_frame(0x1, text); }
  // Sends `text` as one message of which only the first `bytes` go now; send_more sends on.
  void start_text(std::string text, std::size_t bytes) {
    send_all(frame_head(0x1, text.size()));
    unsent_ = std::move(text);
    unsent_at_ = 0;
    send_more(bytes);
  }
  // The next `bytes` of the message start_text began (all that is left unless given).
  void send_more(std::size_t bytes = SIZE_MAX) {
    const std::size_t n = std::min(bytes, unsent_.size() - unsent_at_);
    send_all(unsent_.substr(unsent_at_, n));
    unsent_at_ += n;
  }

  // The next text message that is an answer, past events; read at the pace. Throws when the
  // server closes the connection or `limit` passes.
  std::string next_answer(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::string message = next_text(until);
      if (message.rfind("{\"event\"", 0) != 0) return message;
    }
  }

  std::size_t bytes_taken() const { return taken_; }

  // True once the server closed the connection (within `wait`); what it sent before is read past.
  bool closed_within(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    char buf[16 << 10];
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t got = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
    }
    return false;
  }

 private:
  std::string next_text(std::chrono::steady_clock::time_point until) {
    std::string message;
    for (;;) {
      const auto [opcode, fin, payload] = next_frame(until);
      if (opcode == 0x9) {
        send_frame(0xA, payload);  // a ping: the page's side answers at once
        continue;
      }
      if (opcode == 0x8) throw std::runtime_error("the server closed the connection");
      if (opcode == 0xA) continue;
      message += payload;
      if (fin && opcode != 0x2) return message;
      if (fin) message.clear();  // binary messages are not looked at
    }
  }

  struct Frame {
    int opcode;
    bool fin;
    std::string payload;
  };

  Frame next_frame(std::chrono::steady_clock::time_point until) {
    const std::uint8_t b0 = take(1, until)[0];
    const std::uint8_t b1 = take(1, until)[0];
    std::uint64_t length = b1 & 0x7f;
    if (length >= 126) {
      const std::string ext = take(length == 126 ? 2 : 8, until);
      length = 0;
      for (char c : ext) length = (length << 8) | static_cast<std::uint8_t>(c);
    }
    return Frame{b0 & 0x0f, (b0 & 0x80) != 0, take(length, until)};
  }

  // `n` bytes from the socket, no faster than the pace allows since the start.
  std::string take(std::uint64_t n, std::chrono::steady_clock::time_point until) {
    std::string out;
    char buf[16 << 10];
    while (out.size() < n) {
      const auto now = std::chrono::steady_clock::now();
      if (now > until) throw std::runtime_error("nothing more within the time limit");
      // What the pace allows since the last read, at most a short burst's worth.
      allowed_ = std::min(allowed_ + pace_ * std::chrono::duration<double>(now - last_).count(), pace_ / 10);
      last_ = now;
      // Reads of a few kilobytes at a time, not a spin of tiny ones.
      if (allowed_ < std::min<double>(4096, static_cast<double>(n - out.size()))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      const std::size_t want = std::min<std::size_t>(
          {sizeof buf, static_cast<std::size_t>(n - out.size()), static_cast<std::size_t>(allowed_)});
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t got = ::recv(fd_, buf, want, 0);
      if (got <= 0) throw std::runtime_error("the server closed the connection");
      out.append(buf, static_cast<std::size_t>(got));
      allowed_ -= static_cast<double>(got);
      taken_ += static_cast<std::size_t>(got);
    }
    return out;
  }

  // A page's frames are masked; a mask of zeros leaves the payload as it is.
  static std::string frame_head(int opcode, std::size_t size) {
    std::string frame(1, static_cast<char>(0x80 | opcode));
    if (size < 126) {
      frame += static_cast<char>(0x80 | size);
    } else if (size < 65536) {
      frame += static_cast<char>(0x80 | 126);
      frame += static_cast<char>(size >> 8);
      frame += static_cast<char>(size & 0xff);
    } else {
      frame += static_cast<char>(0x80 | 127);
      for (int i = 7; i >= 0; --i) frame += static_cast<char>((static_cast<std::uint64_t>(size) >> (8 * i)) & 0xff);
    }
    frame.append(4, '\0');
    return frame;
  }
  void send_frame(int opcode, const std::string& payload) { send_all(frame_head(opcode, payload.size()) + payload); }

  void send_all(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      at += static_cast<std::size_t>(n);
    }
  }

  int fd_ = -1;
  std::uint16_t local_port_ = 0;
  const double pace_;
  std::chrono::steady_clock::time_point last_;
  double allowed_ = 0;
  std::size_t taken_ = 0;
  std::string unsent_;  // the message start_text began
  std::size_t unsent_at_ = 0;
};

// Sends the rest of a message that `page` began, one byte every `every`, until stopped: a
// page that keeps its call coming just fast enough to look alive.
class Trickle {
 public:
  Trickle(PacedPage& page, std::chrono::milliseconds every)
      : thread_([this, &page, every] {
          std::unique_lock lock(mutex_);
          while (!stop_) {
            if (cv_.wait_for(lock, every, [this] { return stop_; })) break;
            try {
              page.send_more(1);
            } catch (const std::runtime_error&) {
              break;  // the server closed it
            }
          }
        }) {}
  ~Trickle() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace velkor::testing
