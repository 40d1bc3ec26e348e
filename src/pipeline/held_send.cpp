/*
 * Lets an arriving close interrupt a send stuck on its device. LinkCut counts closes that arrived
 * and ran under one mutex and mirrors the cut in an eventfd, so a poll in WriteWatch wakes at
 * once. HeldSend marks the link as held once its send has waited long enough, and reports progress
 * to the pages.
 */
#include "pipeline/held_send.hpp"

#include "lib/events.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace velkor {

LinkCut::LinkCut() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LinkCut::~LinkCut() {
  if (event_ >= 0) ::close(event_);
}

// Call with mutex_ held. The cut covers every close arrived so far: with 3 arrived and 1 run, it
// lasts until ran_ reaches 3.
void LinkCut::cut_locked() {
  cut_until_ = arrived_;
  if (signalled_ || event_ < 0) return;
  const std::uint64_t one = 1;
  signalled_ = ::write(event_, &one, sizeof one) == sizeof one;
}

void LinkCut::close_arrived() {
  std::lock_guard lock(mutex_);
  ++arrived_;
  if (held_) cut_locked();
}

void LinkCut::close_ran() {
  std::lock_guard lock(mutex_);
  ++ran_;
  // The event is drained only after the last covered close; left readable, it would make later
  // polls return immediately.
  if (ran_ < cut_until_ || !signalled_) return;
  std::uint64_t count = 0;
  (void)!::read(event_, &count, sizeof count);
  signalled_ = false;
}

void LinkCut::hold(bool waiting) {
  std::lock_guard lock(mutex_);
  held_ = waiting;
  // A close already on its way behind this send would otherwise wait out the whole stall.
  if (waiting && arrived_ > ran_) cut_locked();
}

bool LinkCut::cutting() const {
  std::lock_guard lock(mutex_);
  return ran_ < cut_until_;
}

WriteWatch::Wait WriteWatch::wait(int fd, short events, std::chrono::milliseconds d) const {
  if (is_cut()) return Wait::Cut;
  const auto slice = std::clamp(d, std::chrono::milliseconds(0), kSlice);
  pollfd p[2];
  nfds_t n = 0;
  if (fd >= 0) p[n++] = pollfd{fd, events, 0};
  const int cut_fd = cut ? cut->fd() : -1;
  if (cut_fd >= 0) p[n++] = pollfd{cut_fd, POLLIN, 0};
  if (n == 0) {
    std::this_thread::sleep_for(slice);
  } else if (::poll(p, n, static_cast<int>(slice.count())) < 0 && errno != EINTR) {
    return Wait::Ready;  // the device's next call tells what is wrong
  }
  // Checked again after the poll, so a cut wins over a ready device. An interrupted poll leaves
  // revents at 0 and counts as Idle.
  if (is_cut()) return Wait::Cut;
  return fd >= 0 && p[0].revents != 0 ? Wait::Ready : Wait::Idle;
}

HeldSend::HeldSend(LinkCut& cut, AppHandle app, std::size_t total) : cut_(cut), app_(std::move(app)), total_(total) {}

HeldSend::~HeldSend() {
  if (holding_) cut_.hold(false);
  if (shown_) show(0);
}

void HeldSend::waiting(std::size_t left) {
  const auto now = std::chrono::steady_clock::now();
  if (!holding_ && now - started_ >= kHeldAfter) {
    holding_ = true;
    cut_.hold(true);
  }
  // With calls every 100 ms, reports go out at 200, 500 and 800 ms: at 400 only 200 ms have passed
  // since the last.
  if (!app_ || now - started_ < kShownAfter || (shown_ && now - shown_at_ < kShownEvery)) return;
  shown_ = true;
  shown_at_ = now;
  show(left);
}

void HeldSend::show(std::size_t left) {
  if (!app_) return;
  app_->emit_text(events::kSerialSending,
                  "{\"left\":" + std::to_string(left) + ",\"total\":" + std::to_string(total_) + "}");
}

std::string send_cut_text(const std::string& link, std::size_t sent, std::size_t total) {
  return "发送中止：" + link + "已关闭，仅发出 " + std::to_string(sent) + " / " + std::to_string(total) + " 字节";
}

}  // namespace velkor
