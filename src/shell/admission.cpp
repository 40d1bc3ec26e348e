/*
 * Keeps one-time codes and per-label tickets in two lists under one mutex. A code from grant_code
 * is swapped in redeem for a ticket, which label_of later turns back into its label, while handles
 * from present keep that ticket from expiring. No timer runs: old entries are dropped when
 * grant_code, redeem, label_of or known is called. Methods ending in _locked expect the caller to
 * hold the mutex, which is not recursive.
 */
#include "shell/admission.hpp"

#include <algorithm>

#include "shell/access.hpp"

namespace velkor::shell {

namespace {
constexpr std::string_view kMain = "main";
}  // namespace

void WindowAdmissions::expire_locked(Clock::time_point now) {
  // Codes go first, because a code still in the list keeps its opener's ticket alive in the check
  // below.
  std::erase_if(codes_, [&](const Grant& g) { return now - g.since > grace_; });
  // A widget window's ticket goes once no page used it for the grace, unless a window it
  // opened (or a code it asked for) still lives: that window's part comes out of its own.
  auto opens = [&](const std::string& label) {
    auto by = [&](const Grant& g) { return g.opener == label; };
    return std::ranges::any_of(codes_, by) || std::ranges::any_of(tickets_, by);
  };
  // The scan restarts after each removal: erasing invalidates the iterator, and the removed ticket
  // may have been the last to name its opener. If A opened B and both are past the grace, removing
  // B lets A go in the same call.
  for (bool gone = true; gone;) {
    gone = false;
    for (auto it = tickets_.begin(); it != tickets_.end(); ++it) {
      if (it->label == kMain || present_.contains(it->label) || now - it->since <= grace_ || opens(it->label)) continue;
      tickets_.erase(it);
      gone = true;
      break;
    }
  }
}

std::size_t WindowAdmissions::widget_windows_locked() const {
  std::vector<std::string_view> labels;
  // A label with both a ticket and a code counts once. The collected views point into the two
  // lists, so they hold only while the lock does.
  for (const auto* list : {&tickets_, &codes_})
    for (const Grant& g : *list)
      if (g.label != kMain && std::ranges::find(labels, g.label) == labels.end()) labels.push_back(g.label);
  return labels.size();
}

const WindowAdmissions::Grant* WindowAdmissions::ticket_of_locked(const std::string& label) const {
  for (const auto& t : tickets_)
    if (t.label == label) return &t;
  return nullptr;
}

// Any main code in the list counts here whatever its age, so expire_locked must have run first.
bool WindowAdmissions::main_on_its_way_locked(Clock::time_point now) const {
  if (std::ranges::any_of(codes_, [](const Grant& g) { return g.label == kMain; })) return true;
  const Grant* ticket = ticket_of_locked(std::string(kMain));
  return ticket && ticket->awaiting && now - ticket->since <= grace_;
}

WindowCode WindowAdmissions::grant_code(const std::string& label, const std::string& opener,
                                        std::function<void()> on_used) {
  std::string code = random_secret_hex(32);
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  expire_locked(now);
  if (label == kMain && main_on_its_way_locked(now)) return WindowCode{{}, WindowCode::Refused::Opening};
  // A label that already has a ticket or code takes no new place, so it still gets a code when the
  // limit is reached.
  const bool counted =
      ticket_of_locked(label) || std::ranges::any_of(codes_, [&](const Grant& g) { return g.label == label; });
  if (label != kMain && !counted && widget_windows_locked() >= max_widget_windows_)
    return WindowCode{{}, WindowCode::Refused::Full, max_widget_windows_};
  // Codes are appended as they are made, so the front one is the oldest. Its `on_used` is dropped
  // without running.
  if (codes_.size() >= kMaxOpenCodes) codes_.erase(codes_.begin());
  codes_.push_back(Grant{code, label, opener, now, std::move(on_used)});
  return WindowCode{std::move(code)};
}

void WindowAdmissions::withdraw(std::string_view code) {
  std::lock_guard lock(mutex_);
  std::erase_if(codes_, [&](const Grant& g) { return secret_equals(g.secret, code); });
}

std::string WindowAdmissions::ticket_for_locked(const std::string& label) {
  if (const Grant* t = ticket_of_locked(label)) return t->secret;
  tickets_.push_back(Grant{random_secret_hex(32), label, {}, Clock::now(), {}});
  return tickets_.back().secret;
}

// Erasing before appending keeps one ticket per label, which ticket_of_locked relies on. The
// arguments must not refer to strings inside `tickets_`, since the erase moves or destroys them.
std::string WindowAdmissions::renew_locked(const std::string& label, const std::string& opener, bool awaiting) {
  tickets_.erase(std::remove_if(tickets_.begin(), tickets_.end(), [&](const Grant& g) { return g.label == label; }),
                 tickets_.end());
  tickets_.push_back(Grant{random_secret_hex(32), label, opener, Clock::now(), {}, awaiting});
  return tickets_.back().secret;
}

std::optional<std::string> WindowAdmissions::redeem(std::string_view code,
                                                    const std::function<bool(const std::string&)>& open) {
  // Carried out of the locked block so that the callback may call this object again without
  // deadlock.
  std::function<void()> on_used;
  std::string ticket;
  {
    std::lock_guard lock(mutex_);
    expire_locked(Clock::now());
    // Every entry is compared, each in constant time: where a match sits must not show.
    auto found = codes_.end();
    for (auto it = codes_.begin(); it != codes_.end(); ++it)
      if (secret_equals(it->secret, code)) found = it;
    if (found == codes_.end()) return std::nullopt;
    const std::string label = found->label;
    std::string opener = found->opener;
    on_used = std::move(found->on_used);
    // Erased before `open` is asked, so the code is spent even when the swap is refused; `on_used`
    // does not run then.
    codes_.erase(found);
    // Runs with the mutex held, so `open` must not call back into this object.
    if (open(label)) return std::nullopt;
    // A window that lives on keeps the opener it has (its line never comes back to itself).
    if (const Grant* t = ticket_of_locked(label)) opener = t->opener;
    ticket = renew_locked(label, label == kMain ? std::string() : opener, true);
  }
  if (on_used) on_used();
  return ticket;
}

std::string WindowAdmissions::main_ticket() {
  std::lock_guard lock(mutex_);
  return ticket_for_locked(std::string(kMain));
}

std::string WindowAdmissions::renew_main_ticket() {
  std::lock_guard lock(mutex_);
  // Not marked as awaiting, so this ticket by itself does not make grant_code refuse a main code.
  return renew_locked(std::string(kMain), {}, false);
}

std::optional<std::string> WindowAdmissions::label_of(std::string_view ticket) {
  std::lock_guard lock(mutex_);
  expire_locked(Clock::now());
  std::optional<std::string> label;
  // Goes through every ticket without stopping at a match, for the same reason as in redeem.
  for (const auto& t : tickets_)
    if (secret_equals(t.secret, ticket)) label = t.label;
  return label;
}

std::vector<std::string> WindowAdmissions::openers_of(const std::string& label) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> line;
  const Grant* t = ticket_of_locked(label);
  // Follows the tickets upwards: if A opened B and B opened C, C gives B, then A. An opener
  // without a ticket is still listed but ends the line, and a label seen before ends it too, so a
  // loop of openers cannot run forever.
  while (t && !t->opener.empty() && t->opener != label && std::ranges::find(line, t->opener) == line.end()) {
    line.push_back(t->opener);
    t = ticket_of_locked(t->opener);
  }
  return line;
}

bool WindowAdmissions::known(const std::string& label) {
  std::lock_guard lock(mutex_);
  expire_locked(Clock::now());
  return ticket_of_locked(label) || std::ranges::any_of(codes_, [&](const Grant& g) { return g.label == label; });
}

std::shared_ptr<void> WindowAdmissions::present(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    ++present_[label];
    for (auto& t : tickets_)
      if (t.label == label) t.awaiting = false;
  }
  // The pointer is null, yet its deleter still runs when the last copy goes. It captures `this`
  // and takes the mutex, so the handle must not outlive this object or be released under the lock.
  return std::shared_ptr<void>(nullptr, [this, label](void*) {
    std::lock_guard lock(mutex_);
    auto it = present_.find(label);
    // With two pages connected, the first to leave lowers the count to 1 and stops here; the
    // second removes the entry and starts the grace anew.
    if (it == present_.end() || --it->second > 0) return;
    present_.erase(it);
    for (auto& t : tickets_)
      if (t.label == label) t.since = Clock::now();
  });
}

}  // namespace velkor::shell
