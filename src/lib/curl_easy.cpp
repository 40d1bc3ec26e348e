/*
 * Wraps libcurl's start-up, header lists, transfer handles and URL parser in owning types,
 * reporting failure as null or nullopt.
 */
#include "lib/curl_easy.hpp"

#include <mutex>

namespace velkor::curl {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A failed append returns null and leaves the old list intact, so only this line is lost.
// Appending to a non-empty list returns the same head, so release() must precede reset(), which
// would otherwise free it.
void HeaderList::add(const std::string& line) {
  if (curl_slist* l = curl_slist_append(list_.get(), line.c_str())) {
    list_.release();  // now the tail of l
    list_.reset(l);
  }
}

Easy open_transfer(const Transfer& t) {
  global_init();
  Easy easy(curl_easy_init());
  if (!easy) return nullptr;
  Options o(easy.get());
  // libcurl copies the URL string but keeps body_data as a bare pointer, so that target must
  // outlive the transfer. The setopt call is variadic, hence the exact long arguments.
  o.set(CURLOPT_URL, t.url.c_str())
      .set(CURLOPT_PROTOCOLS_STR, t.protocols)
      .set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.connect_limit.count()))
      .set(CURLOPT_WRITEFUNCTION, t.on_body)
      .set(CURLOPT_WRITEDATA, t.body_data);
  if (!o.ok()) return nullptr;
  return easy;
}

namespace {
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* s = nullptr;
  if (curl_url_get(u, which, &s, 0) != CURLUE_OK || !s) return std::nullopt;
  std::string out = s;
  curl_free(s);
  return out;
}
}  // namespace

std::optional<UrlParts> url_parts(const std::string& url) {
  global_init();
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = part(u.get(), CURLUPART_SCHEME);
  auto host = part(u.get(), CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  return UrlParts{std::move(*scheme), std::move(*host)};
}

std::optional<std::string> resolve_url(const std::string& base, const std::string& location) {
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) != CURLUE_OK)
    return std::nullopt;
  return part(u.get(), CURLUPART_URL);
}

}  // namespace velkor::curl
