// Which window a page connection speaks for. The label is never the page's word: the launch
// exchange grants the main window's ticket, and every window the shell creates gets a
// one-time code bound to its label, which its page swaps once for that window's ticket. The
// page keeps the ticket in its own window's session storage (which a second tab does not
// share, and a reload keeps) and shows it on every connection; the connection's label is
// the one the ticket was granted for.
//
// A desktop widget window exists only while its window does: a code not swapped, and a ticket
// no page of it has used, within the grace (after it was made, or after its last page left)
// expire and stop counting. At most `max_widget_windows` of them live at once. Each remembers
// the window that opened it, which lives on with it.
//
// The main window is one: while one is on its way (a code of it is out, or the ticket it was
// swapped for has not seen its page yet, for the grace), no second main code is granted, so
// that starts made together bring back one window.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::shell {

// A one-time code for a window, or why there is none.
struct WindowCode {
  enum class Refused {
    No,
    Open,     // a page of that window is connected: the window is open
    Full,     // as many desktop widget windows live as may (`limit`)
    Opening,  // the main window is on its way: its page has not come yet
  };
  std::string code;
  Refused refused = Refused::No;
  std::size_t limit = 0;
};

class WindowAdmissions {
 public:
  using Clock = std::chrono::steady_clock;
  // Codes not yet used, oldest dropped first beyond this.
  static constexpr std::size_t kMaxOpenCodes = 64;

  explicit WindowAdmissions(std::chrono::milliseconds grace = std::chrono::seconds(15),
                            std::size_t max_widget_windows = 32)
      : grace_(grace), max_widget_windows_(max_widget_windows) {}

  // A fresh one-time code for the window with this label, which the window `opener` asks for;
  // `on_used` runs once when it is swapped (outside the lock). Refused (Full) when it would be
  // one window more than may live, and (Opening) for "main" while a main window is on its way.
  WindowCode grant_code(const std::string& label, const std::string& opener, std::function<void()> on_used = {});
  // Takes back a code whose window could not be started; a spent or unknown one is left alone.
  void withdraw(std::string_view code);
  // Swaps a code for a new ticket of its window (the label's earlier ticket stops working);
  // nullopt for an unknown, spent or expired code, and for one whose label `open(label)` says
  // a connected page holds: that window's ticket is never handed to another page.
  std::optional<std::string> redeem(std::string_view code, const std::function<bool(const std::string&)>& open);
  // The main window's ticket (made on the first call).
  std::string main_ticket();
  // A new main ticket; the old one stops working (the launch address was opened again while
  // no main window was connected).
  std::string renew_main_ticket();
  // The label a ticket was granted for (none once it expired).
  std::optional<std::string> label_of(std::string_view ticket);
  // The windows that opened this one, the nearest first ("main" last; none for "main").
  std::vector<std::string> openers_of(const std::string& label);
  // Whether a code or ticket of this label lives.
  bool known(const std::string& label);
  // Held by each connected page of a window; its ticket lasts the grace after the last goes.
  std::shared_ptr<void> present(const std::string& label);

 private:
  struct Grant {
    std::string secret;
    std::string label;
    std::string opener;             // empty for "main"
    Clock::time_point since;        // a code: made; a ticket: made, or its last page left
    std::function<void()> on_used;  // codes only
    bool awaiting = false;          // a ticket swapped for a code that no page has come with yet
  };
  void expire_locked(Clock::time_point now);
  std::size_t widget_windows_locked() const;
  std::string ticket_for_locked(const std::string& label);
  std::string renew_locked(const std::string& label, const std::string& opener, bool awaiting);
  const Grant* ticket_of_locked(const std::string& label) const;
  bool main_on_its_way_locked(Clock::time_point now) const;

  const std::chrono::milliseconds grace_;
  const std::size_t max_widget_windows_;
  std::mutex mutex_;
  std::vector<Grant> codes_;                                 // oldest first
  std::vector<Grant> tickets_;                               // one per label
  std::map<std::string, std::size_t, std::less<>> present_;  // connected pages by label
};

}  // namespace velkor::shell
