// The answers made for pages and not written out yet (queued, or being written), counted for
// the whole program against one room and for each page on its own. An answer's bytes count
// from the making of its text until its last copy is gone, the socket write included: a page
// that does not read holds its answer there as much as in its queue.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace velkor::shell {

// One page's share of the tally.
using AnswerBytes = std::atomic<std::size_t>;

class AnswerTally {
 public:
  // `budget`: what one page's unwritten answers may reach before its next call waits (the
  // endpoint's rule); `room`: what the answers of every page together may take.
  AnswerTally(std::size_t budget, std::size_t room) : budget_(budget), room_(room) {}

  std::size_t budget() const { return budget_; }
  // Every page's answers not written out yet.
  std::size_t held() const { return held_->load(); }

  // A page's share, counted among the pages until it and its answers' texts are gone.
  std::shared_ptr<AnswerBytes> page() const {
    ++*pages_;
    return std::shared_ptr<AnswerBytes>(new AnswerBytes(0), [pages = pages_](AnswerBytes* own) {
      delete own;
      --*pages;
    });
  }

  // Whether an answer of `bytes` may be made for the page whose unwritten answers are `own`.
  // Each answer is weighed by its own size, and what a page holds back only ever keeps other
  // pages from the part of the room it takes: an answer is made when no other page holds any,
  // when it fits the room left, or when it fits the page's even share of the whole room.
  bool fits(std::size_t own, std::size_t bytes) const {
    const std::size_t all = held();
    const std::size_t others = all - std::min(own, all);
    if (others == 0 || bytes <= room_ - std::min(room_, all)) return true;
    return bytes <= room_ / std::max<std::size_t>(1, pages_->load());
  }

  // An answer's text for the page that `page` counts, counted until its last copy is gone.
  std::shared_ptr<const std::string> hold(std::string text, const std::shared_ptr<AnswerBytes>& page) const {
    const std::size_t n = text.size();
    auto owned = std::make_unique<const std::string>(std::move(text));
    *held_ += n;
    *page += n;
    // Should the control block fail to be made, the deleter runs already.
    return std::shared_ptr<const std::string>(owned.release(), [held = held_, page, n](const std::string* t) {
      delete t;
      *held -= n;
      *page -= n;
    });
  }

 private:
  const std::size_t budget_;
  const std::size_t room_;
  // Shared with the texts and the pages' shares, which may outlive the tally.
  const std::shared_ptr<std::atomic<std::size_t>> held_ = std::make_shared<std::atomic<std::size_t>>(0);
  const std::shared_ptr<std::atomic<std::size_t>> pages_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace velkor::shell
