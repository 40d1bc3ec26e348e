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
#include <vector>

namespace velkor::shell {

class AnswerTally;

// One window in the tally: what its pages hold, the window that opened it and how many live
// windows it opened. It lives while one of its pages or of the windows it opened does.
struct AnswerWindow {
  struct Registry;
  AnswerWindow(std::string l, std::shared_ptr<AnswerWindow> o, std::shared_ptr<Registry> r)
      : label(std::move(l)), opener(std::move(o)), registry(std::move(r)) {}
  ~AnswerWindow();

  const std::string label;
  std::atomic<std::size_t> held{0};
  std::atomic<std::size_t> opened{0};
  const std::shared_ptr<AnswerWindow> opener;
  const std::shared_ptr<Registry> registry;
};

struct AnswerWindow::Registry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<AnswerWindow>, std::less<>> by_label;
  std::atomic<std::size_t> roots{0};  // live windows no live window opened
};

inline AnswerWindow::~AnswerWindow() {
  if (opener) {
    --opener->opened;
  } else {
    --registry->roots;
  }
}

// One page's share of the tally: its own unwritten answers, and its window's.
class AnswerBytes {
 public:
  using Count = std::atomic<std::size_t>;
  explicit AnswerBytes(std::shared_ptr<AnswerWindow> window) : window_(std::move(window)) {}
  std::size_t load() const { return own_.load(); }
  // What every page of its window holds, its own included.
  std::size_t window_load() const { return window_->held.load(); }

 private:
  friend class AnswerTally;
  Count own_{0};
  const std::shared_ptr<AnswerWindow> window_;
};

class AnswerTally {
 public:
  // `budget`: what one page's unwritten answers may reach before its next call waits (the
  // endpoint's rule); `room`: what the answers of every page together may take.
  AnswerTally(std::size_t budget, std::size_t room) : budget_(budget), room_(room) {}

  std::size_t budget() const { return budget_; }
  // Every page's answers not written out yet.
  std::size_t held() const { return held_->load(); }

  // A page of the window with this label, which the windows `openers` opened (the nearest
  // first; none for a window no other opened). The page counts until it and its answers'
  // texts are gone, its window while any of the window's pages, or of the windows it opened,
  // does.
  std::shared_ptr<AnswerBytes> page(const std::string& window, const std::vector<std::string>& openers = {}) const {
    std::shared_ptr<AnswerWindow> node;
    {
      std::lock_guard lock(registry_->mutex);
      std::erase_if(registry_->by_label, [](const auto& entry) { return entry.second.expired(); });
      node = window_locked(window, openers, 0);
    }
    return std::make_shared<AnswerBytes>(std::move(node));
  }

  // Whether an answer of `bytes` may be made for `page`, and when not, which window holds the
  // most. Each answer is weighed by its own size, and what a window's pages hold back only
  // ever keeps other windows from the part of the room they take: an answer is made when no
  // other page holds any, when it fits the room left, or when it and what the other pages of
  // its window hold fit the window's part of the room. The room is split evenly among the
  // windows no other opened; each window's part is split evenly again between itself and the
  // live windows it opened, so windows a page opens take their parts from its own. A part is
  // the window's, whatever number of connections it opened.
  struct Fit {
    bool fits = true;
    std::string held_by;  // the label of the window holding the most; empty: the page's own
  };
  Fit fits(const AnswerBytes& page, std::size_t bytes) const {
    const std::size_t all = held();
    const std::size_t own = page.load();
    const std::size_t others = all - std::min(own, all);
    if (others == 0 || bytes <= room_ - std::min(room_, all)) return {};
    const std::size_t window = page.window_load();
    const std::size_t siblings = window - std::min(own, window);
    const std::size_t part = part_of(*page.window_);
    if (siblings <= part && bytes <= part - siblings) return {};
    return Fit{false, holder(page)};
  }

  // An answer's text for the page that `page` counts, counted until its last copy is gone.
  std::shared_ptr<const std::string> hold(std::string text, const std::shared_ptr<AnswerBytes>& page) const {
    const std::size_t n = text.size();
    auto owned = std::make_unique<const std::string>(std::move(text));
    *held_ += n;
    page->own_ += n;
    page->window_->held += n;
    // Should the control block fail to be made, the deleter runs already.
    return std::shared_ptr<const std::string>(owned.release(), [held = held_, page, n](const std::string* t) {
      delete t;
      *held -= n;
      page->own_ -= n;
      page->window_->held -= n;
    });
  }

 private:
  std::shared_ptr<AnswerWindow> window_locked(const std::string& label, const std::vector<std::string>& openers,
                                              std::size_t at) const {
    auto& slot = registry_->by_label[label];
    if (auto live = slot.lock()) return live;
    std::shared_ptr<AnswerWindow> opener;
    // A chain that comes back to a window of its own is cut there.
    if (at < openers.size() && openers[at] != label) opener = window_locked(openers[at], openers, at + 1);
    opener ? void(++opener->opened) : void(++registry_->roots);
    auto made = std::make_shared<AnswerWindow>(label, std::move(opener), registry_);
    registry_->by_label[label] = made;
    return made;
  }

  // The window's own part of the room: the room over the windows no other opened, then at
  // each window down to this one over itself and the windows it opened.
  std::size_t part_of(const AnswerWindow& window) const {
    std::vector<const AnswerWindow*> line;
    for (const AnswerWindow* w = &window; w; w = w->opener.get()) line.push_back(w);
    std::size_t part = room_ / std::max<std::size_t>(1, registry_->roots.load());
    for (auto it = line.rbegin(); it != line.rend(); ++it) part /= 1 + (*it)->opened.load();
    return part;
  }

  std::string holder(const AnswerBytes& page) const {
    std::lock_guard lock(registry_->mutex);
    std::size_t most = 0;
    std::string label;
    for (const auto& [name, weak] : registry_->by_label) {
      const auto w = weak.lock();
      if (w && w->held.load() > most) {
        most = w->held.load();
        label = w.get() == page.window_.get() ? std::string() : name;
      }
    }
    return label;
  }

  const std::size_t budget_;
  const std::size_t room_;
  // Shared with the texts and the pages' shares, which may outlive the tally.
  const std::shared_ptr<std::atomic<std::size_t>> held_ = std::make_shared<std::atomic<std::size_t>>(0);
  const std::shared_ptr<AnswerWindow::Registry> registry_ = std::make_shared<AnswerWindow::Registry>();
};

}  // namespace velkor::shell
