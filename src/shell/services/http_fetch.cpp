/*
 * Fetches one address into memory with libcurl under limits on size and time. The address is
 * checked before a transfer is set up, on_data then gathers the body straight into the result, and
 * the outcome is judged in order: too large, transport error, HTTP status. Only a 2xx answer that
 * passes all three sets ok; after a failure the body may still hold what had arrived.
 */
#include "shell/services/http_fetch.hpp"

#include <cctype>

#include "configuration/app_config.hpp"
#include "lib/curl_easy.hpp"

namespace velkor::shell {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Sink {
  std::string* body;
  std::size_t max;
  bool too_big = false;
};

size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t len = size * n;
  // A body of exactly max bytes is accepted: with max 100 and 90 stored, 10 more fit and 11 abort.
  if (sink->body->size() + len > sink->max) {
    sink->too_big = true;
    return 0;  // aborts the transfer
  }
  sink->body->append(data, len);
  return len;
}

// Compares text only, without a name lookup; the caller has already lowered the case.
bool is_loopback_host(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

}  // namespace

bool update_address_allowed(const std::string& url, bool allow_loopback_http) {
  const auto parts = curl::url_parts(url);
  if (!parts) return false;
  const std::string s = lower(parts->scheme), h = lower(parts->host);
  return s == "https" || (allow_loopback_http && s == "http" && is_loopback_host(h));
}

FetchResult http_get(const std::string& url, const FetchLimits& limits, bool allow_loopback_http) {
  FetchResult r;
  if (!update_address_allowed(url, allow_loopback_http)) {
    r.error = "地址必须使用 HTTPS";
    return r;
  }
  Sink sink{&r.body, limits.max_bytes};
  // Redirects may not leave https (the loopback test server never redirects).
  curl::Easy easy = curl::open_transfer(
      {url, allow_loopback_http ? "https,http" : "https", std::chrono::seconds(15), on_data, &sink});
  if (!easy) {
    r.error = "网络客户端初始化失败";
    return r;
  }
  CURL* c = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  const std::string agent = std::string(config::kPackageName) + "-updater/" + std::string(config::kVersion);
  // Up to five redirects are followed, to https only even if the first address was http. A
  // transfer slower than one byte a second for 30 seconds is given up.
  curl::Options(c)
      .set(CURLOPT_REDIR_PROTOCOLS_STR, "https")
      .set(CURLOPT_FOLLOWLOCATION, 1L)
      .set(CURLOPT_MAXREDIRS, 5L)
      .set(CURLOPT_TIMEOUT, limits.total_timeout_s)
      .set(CURLOPT_LOW_SPEED_LIMIT, 1L)
      .set(CURLOPT_LOW_SPEED_TIME, 30L)
      .set(CURLOPT_USERAGENT, agent.c_str())
      .set(CURLOPT_ERRORBUFFER, errbuf);
  // Keeps a proxy set in the environment from receiving requests meant for this machine.
  if (allow_loopback_http) curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  // Comes before the rc test because the aborted callback also makes curl fail, with a less
  // helpful text.
  if (sink.too_big) {
    r.error = "响应过大";
    return r;
  }
  if (rc != CURLE_OK) {
    // curl does not fill the buffer for every error, hence the general text as a fallback.
    r.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return r;
  }
  if (r.status < 200 || r.status > 299) {
    r.error = "服务器返回 HTTP " + std::to_string(r.status);
    return r;
  }
  r.ok = true;
  return r;
}

}  // namespace velkor::shell
