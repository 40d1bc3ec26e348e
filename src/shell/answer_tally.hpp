// The answers made for pages and not written out yet (queued, or being written), counted for
// the whole program against one room, for each window (all the connections of one ticket) and
// for each page on its own. An answer's bytes count from the making of its text until its last
// copy is gone, the socket write included: a page that does not read holds its answer there as
// much as in its queue.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace velkor::shell {

// One page's share of the tally: its own unwritten answers, and its window's.
class AnswerBytes {
 public:
  using Count = std::atomic<std::size_t>;
  AnswerBytes(std::shared_ptr<Count> window) : window_(std::move(window)) {}
  std::size_t load() const { return own_.load(); }
  // What every page of its window holds, its own included.
  std::size_t window_load() const { return window_->load(); }

 private:
  friend class AnswerTally;
  Count own_{0};
  const std::shared_ptr<Count> window_;
};

class AnswerTally {
 public:
  // `budget`: what one page's unwritten answers may reach before its next call waits (the
  // endpoint's rule); `room`: what the answers of every page together may take.
  AnswerTally(std::size_t budget, std::size_t room) : budget_(budget), room_(room) {}

  std::size_t budget() const { return budget_; }
  // Every page's answers not written out yet.
  std::size_t held() const { return held_->load(); }

  // A page of the window with this label. The page counts until it and its answers' texts are
  // gone, its window while any of the window's pages does.
  std::shared_ptr<AnswerBytes> page(const std::string& window) const {
    std::shared_ptr<AnswerBytes::Count> count;
    {
      std::lock_guard lock(windows_->mutex);
      std::erase_if(windows_->by_label, [](const auto& entry) { return entry.second.expired(); });
      auto& slot = windows_->by_label[window];
      count = slot.lock();
      if (!count) {
        ++windows_->live;
        count = std::shared_ptr<AnswerBytes::Count>(new AnswerBytes::Count(0), [windows = windows_](auto* c) {
          delete c;
          --windows->live;
        });
        slot = count;
      }
    }
    return std::make_shared<AnswerBytes>(std::move(count));
  }

  // Whether an answer of `bytes` may be made for `page`. Each answer is weighed by its own
  // size, and what a window's pages hold back only ever keeps other windows from the part of
  // the room they take: an answer is made when no other page holds any, when it fits the room
  // left, or when it and what the other pages of its window hold fit the window's even share
  // of the whole room. The share is the window's, whatever number of connections it opened.
  bool fits(const AnswerBytes& page, std::size_t bytes) const {
    const std::size_t all = held();
    const std::size_t own = page.load();
    const std::size_t others = all - std::min(own, all);
    if (others == 0 || bytes <= room_ - std::min(room_, all)) return true;
    const std::size_t window = page.window_load();
    const std::size_t siblings = window - std::min(own, window);
    const std::size_t share = room_ / std::max<std::size_t>(1, windows_->live.load());
    return siblings <= share && bytes <= share - siblings;
  }

  // An answer's text for the page that `page` counts, counted until its last copy is gone.
  std::shared_ptr<const std::string> hold(std::string text, const std::shared_ptr<AnswerBytes>& page) const {
    const std::size_t n = text.size();
    auto owned = std::make_unique<const std::string>(std::move(text));
    *held_ += n;
    page->own_ += n;
    *page->window_ += n;
    // Should the control block fail to be made, the deleter runs already.
    return std::shared_ptr<const std::string>(owned.release(), [held = held_, page, n](const std::string* t) {
      delete t;
      *held -= n;
      page->own_ -= n;
      *page->window_ -= n;
    });
  }

 private:
  struct Windows {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<AnswerBytes::Count>, std::less<>> by_label;
    std::atomic<std::size_t> live{0};
  };

  const std::size_t budget_;
  const std::size_t room_;
  // Shared with the texts and the pages' shares, which may outlive the tally.
  const std::shared_ptr<std::atomic<std::size_t>> held_ = std::make_shared<std::atomic<std::size_t>>(0);
  const std::shared_ptr<Windows> windows_ = std::make_shared<Windows>();
};

}  // namespace velkor::shell
