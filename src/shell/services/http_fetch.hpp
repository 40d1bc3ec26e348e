// Downloads for the updater (libcurl): https only, unless a test allows loopback http.
#pragma once

#include <cstddef>
#include <string>

namespace velkor::shell {

struct FetchResult {
  bool ok = false;
  long status = 0;
  std::string body;
  std::string error;  // transport failure or "HTTP <status>"
};

struct FetchLimits {
  std::size_t max_bytes = 1 << 20;
  long total_timeout_s = 60;
};

// True when the address is https, or http to a loopback host while `allow_loopback_http`.
bool update_address_allowed(const std::string& url, bool allow_loopback_http);

FetchResult http_get(const std::string& url, const FetchLimits& limits, bool allow_loopback_http);

}  // namespace velkor::shell
