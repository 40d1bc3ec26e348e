#include "shell/services/http_fetch.hpp"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

namespace velkor::shell {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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
  if (sink->body->size() + len > sink->max) {
    sink->too_big = true;
    return 0;  // aborts the transfer
  }
  sink->body->append(data, len);
  return len;
}

bool is_loopback_host(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

}  // namespace

bool update_address_allowed(const std::string& url, bool allow_loopback_http) {
  global_init();
  CURLU* u = curl_url();
  bool ok = false;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      const std::string s = lower(scheme), h = lower(host);
      ok = s == "https" || (allow_loopback_http && s == "http" && is_loopback_host(h));
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return ok;
}

FetchResult http_get(const std::string& url, const FetchLimits& limits, bool allow_loopback_http) {
  FetchResult r;
  if (!update_address_allowed(url, allow_loopback_http)) {
    r.error = "地址必须使用 HTTPS";
    return r;
  }
  CURL* c = curl_easy_init();
  if (!c) {
    r.error = "网络客户端初始化失败";
    return r;
  }
  Sink sink{&r.body, limits.max_bytes};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Redirects may not leave https (the loopback test server never redirects).
  const char* protocols = allow_loopback_http ? "https,http" : "https";
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.total_timeout_s);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "velkor-rezu-updater/0.3.6");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  if (allow_loopback_http) curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_easy_cleanup(c);
  if (sink.too_big) {
    r.error = "响应过大";
    return r;
  }
  if (rc != CURLE_OK) {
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
