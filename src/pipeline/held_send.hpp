// A send that waits on its link, and the close that cuts it short. Sends and the link's close
// take their turns on one lane, so a close written after a send that its device does not take
// would wait behind it for as long as the device stalls. A close therefore tells the link's
// cut of itself as its call arrives, before its turn: a send held then ends at once, and the
// sends queued between it and the close answer as sends after the close do. While a send is
// held the pages are told how many of its bytes are left ("serial:sending").
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "lib/app.hpp"

namespace velkor {

// The cut of one link's writes. A close that finds no send held cuts nothing, so the sends
// written before it go out as written; one that arrives while a send waits on its device (or
// before a send that then has to wait) cuts that send and every send that starts before the
// close has run. Every method is short and may be called from any thread.
class LinkCut {
 public:
  LinkCut();
  ~LinkCut();
  LinkCut(const LinkCut&) = delete;
  LinkCut& operator=(const LinkCut&) = delete;

  // The close's side: its call arrived; its turn on the lane is over.
  void close_arrived();
  void close_ran();

  // A send's side: it waits on its device from now on, or no longer.
  void hold(bool waiting);
  // True while a close that cut the link's writes has not run yet: a send ends, or does not start.
  bool cutting() const;
  // Readable while cutting (-1 when no descriptor could be made: waits then look every slice).
  int fd() const { return event_; }

 private:
  void cut_locked();

  mutable std::mutex mutex_;
  std::uint64_t arrived_ = 0, ran_ = 0, cut_until_ = 0;
  bool held_ = false;
  bool signalled_ = false;
  int event_ = -1;
};

// What a write in progress is handed: its link's cut, and where it tells of each wait on its
// device (with the bytes the device has taken so far).
struct WriteWatch {
  LinkCut* cut = nullptr;
  std::function<void(std::size_t taken)> waiting;

  // The longest single wait, so a wait looks at the cut and tells of itself this often.
  static constexpr auto kSlice = std::chrono::milliseconds(100);
  enum class Wait { Ready, Idle, Cut };
  // Until `fd` reports one of `events` (or a hang-up or error), `d` (at most one slice) has
  // passed, or the link's writes are cut. With fd < 0 only the time and the cut count.
  Wait wait(int fd, short events, std::chrono::milliseconds d) const;
  bool is_cut() const { return cut && cut->cutting(); }
};

// One send, from its start to its end. A send still waiting on its device after kHeldAfter is
// held: it holds its link's cut (a send that ends sooner, a short one at its line's pace, goes
// out whole even with a close behind it). Once it has run a while it tells the pages how many
// of its bytes are left, every quarter second, and 0 when it ends.
class HeldSend {
 public:
  HeldSend(LinkCut& cut, AppHandle app, std::size_t total);
  ~HeldSend();
  HeldSend(const HeldSend&) = delete;
  HeldSend& operator=(const HeldSend&) = delete;

  // From a wait of the write or the drain: `left` of the send's bytes have not gone yet.
  void waiting(std::size_t left);

  static constexpr auto kHeldAfter = std::chrono::milliseconds(100);
  static constexpr auto kShownAfter = std::chrono::milliseconds(200);
  static constexpr auto kShownEvery = std::chrono::milliseconds(250);

 private:
  void show(std::size_t left);

  LinkCut& cut_;
  AppHandle app_;
  std::size_t total_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point shown_at_{};
  bool holding_ = false;
  bool shown_ = false;
};

// The answer of a send that a close cut short: "发送中止：{link}已关闭，仅发出 {sent} / {total} 字节".
std::string send_cut_text(const std::string& link, std::size_t sent, std::size_t total);

}  // namespace velkor
