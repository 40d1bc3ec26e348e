// The answers made for pages and not written out yet (queued, or being written), counted for
// the whole program against one budget and for each page on its own. An answer's bytes count
// from the making of its text until its last copy is gone, the socket write included: a page
// that does not read holds its answer there as much as in its queue.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace velkor::shell {

// One page's share of the tally.
using AnswerBytes = std::atomic<std::size_t>;

class AnswerTally {
 public:
  explicit AnswerTally(std::size_t budget) : budget_(budget) {}

  std::size_t budget() const { return budget_; }
  // Every page's answers not written out yet.
  std::size_t held() const { return held_->load(); }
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
  // Shared with the texts, which may outlive the tally.
  const std::shared_ptr<std::atomic<std::size_t>> held_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace velkor::shell
