#include "shell/admission.hpp"

#include <algorithm>

#include "shell/access.hpp"

namespace velkor::shell {

std::string WindowAdmissions::grant_code(const std::string& label) {
  std::string code = random_secret_hex(32);
  std::lock_guard lock(mutex_);
  if (codes_.size() >= kMaxOpenCodes) codes_.erase(codes_.begin());
  codes_.push_back(Grant{code, label});
  return code;
}

std::string WindowAdmissions::ticket_for_locked(const std::string& label) {
  for (const auto& t : tickets_)
    if (t.label == label) return t.secret;
  tickets_.push_back(Grant{random_secret_hex(32), label});
  return tickets_.back().secret;
}

std::string WindowAdmissions::renew_locked(const std::string& label) {
  tickets_.erase(std::remove_if(tickets_.begin(), tickets_.end(), [&](const Grant& g) { return g.label == label; }),
                 tickets_.end());
  return ticket_for_locked(label);
}

std::optional<std::string> WindowAdmissions::redeem(std::string_view code,
                                                    const std::function<bool(const std::string&)>& open) {
  std::lock_guard lock(mutex_);
  // Every entry is compared, each in constant time: where a match sits must not show.
  auto found = codes_.end();
  for (auto it = codes_.begin(); it != codes_.end(); ++it)
    if (secret_equals(it->secret, code)) found = it;
  if (found == codes_.end()) return std::nullopt;
  const std::string label = found->label;
  codes_.erase(found);
  if (open(label)) return std::nullopt;
  return renew_locked(label);
}

std::string WindowAdmissions::main_ticket() {
  std::lock_guard lock(mutex_);
  return ticket_for_locked("main");
}

std::string WindowAdmissions::renew_main_ticket() {
  std::lock_guard lock(mutex_);
  return renew_locked("main");
}

std::optional<std::string> WindowAdmissions::label_of(std::string_view ticket) const {
  std::lock_guard lock(mutex_);
  std::optional<std::string> label;
  for (const auto& t : tickets_)
    if (secret_equals(t.secret, ticket)) label = t.label;
  return label;
}

}  // namespace velkor::shell
