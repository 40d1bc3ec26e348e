// Which window a page connection speaks for. The label is never the page's word: the launch
// exchange grants the main window's ticket, and every window the shell creates gets a
// one-time code bound to its label, which its page swaps once for that window's ticket. The
// page keeps the ticket in its own window's session storage (which a second tab does not
// share, and a reload keeps) and shows it on every connection; the connection's label is
// the one the ticket was granted for.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::shell {

class WindowAdmissions {
 public:
  // Codes not yet used, oldest dropped first beyond this.
  static constexpr std::size_t kMaxOpenCodes = 64;

  // A fresh one-time code for the window with this label.
  std::string grant_code(const std::string& label);
  // Swaps a code for a new ticket of its window (the label's earlier ticket stops working);
  // nullopt for an unknown or spent code, and for one whose label `open(label)` says a
  // connected page holds: that window's ticket is never handed to another page.
  std::optional<std::string> redeem(std::string_view code, const std::function<bool(const std::string&)>& open);
  // The main window's ticket (made on the first call).
  std::string main_ticket();
  // A new main ticket; the old one stops working (the launch address was opened again while
  // no main window was connected).
  std::string renew_main_ticket();
  // The label a ticket was granted for.
  std::optional<std::string> label_of(std::string_view ticket) const;

 private:
  struct Grant {
    std::string secret;
    std::string label;
  };
  std::string ticket_for_locked(const std::string& label);
  std::string renew_locked(const std::string& label);

  mutable std::mutex mutex_;
  std::vector<Grant> codes_;    // oldest first
  std::vector<Grant> tickets_;  // one per label
};

}  // namespace velkor::shell
