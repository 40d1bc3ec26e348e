// The libcurl set-up every HTTP client of the program starts from: one global init, owned
// handles, an option list that remembers a refused option, and URL parts read by libcurl.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace velkor::curl {

// curl_global_init, once per process.
void global_init();

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;

// Request header lines; a line libcurl cannot take is left out.
class HeaderList {
 public:
  void add(const std::string& line);
  curl_slist* get() const { return list_.get(); }

 private:
  std::unique_ptr<curl_slist, SlistDeleter> list_;
};

// Sets options on one handle; ok() is false once any of them was refused.
class Options {
 public:
  explicit Options(CURL* e) : e_(e) {}
  template <typename T>
  Options& set(CURLoption option, T value) {
    ok_ = curl_easy_setopt(e_, option, value) == CURLE_OK && ok_;
    return *this;
  }
  bool ok() const { return ok_; }

 private:
  CURL* e_;
  bool ok_ = true;
};

// What both clients set on every transfer: the address, the protocols it and any redirect
// may use, no signals, the connect limit and where the body goes.
struct Transfer {
  const std::string& url;
  const char* protocols;
  std::chrono::milliseconds connect_limit;
  curl_write_callback on_body;
  void* body_data;
};
// A new handle with the transfer's options set; null when libcurl refused one of them.
Easy open_transfer(const Transfer& t);

struct UrlParts {
  std::string scheme;
  std::string host;
};
// Scheme and host as libcurl reads the address (for a check before libcurl fetches it).
std::optional<UrlParts> url_parts(const std::string& url);
// `location` read against `base`, as a redirect target; nullopt when libcurl cannot read it.
std::optional<std::string> resolve_url(const std::string& base, const std::string& location);

}  // namespace velkor::curl
