#include "ai/http_client.hpp"

#include <curl/curl.h>
#include <strings.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "ai/ca_bundle.hpp"
#include "ai/text.hpp"

namespace velkor::ai {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::mutex g_roots_mutex;
std::optional<std::string> g_roots_override;

std::string trusted_roots() {
  std::lock_guard lk(g_roots_mutex);
  if (g_roots_override) return *g_roots_override;
  return std::string(builtin_root_bundle());
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool allowed_proxy_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "socks4" || s == "socks4a" || s == "socks5" || s == "socks5h";
}

// scheme://[user[:password]@]host:port, the form libcurl takes; the port is always written
// because libcurl's own default for a proxy without one is 1080 whatever the scheme.
std::string proxy_string(const Url& p) {
  std::string out = p.scheme + "://";
  if (!p.username.empty() || !p.password.empty()) {
    out += p.username;
    if (!p.password.empty()) out += ":" + p.password;
    out += "@";
  }
  return out + p.host.value_or("") + ":" + std::to_string(p.effective_port());
}

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

// The usual proxy variables, by the destination's scheme. The upper-case HTTP_PROXY is
// ignored under CGI, where a request header could set it.
struct ProxyChoice {
  std::string proxy;     // "" for a direct connection
  std::string no_proxy;  // "" for none
};

ProxyChoice choose_proxy(const HttpClient& client, const Url& target) {
  if (client.proxy) return {proxy_string(*client.proxy), client.no_proxy.value_or("")};
  const char* value = nullptr;
  if (target.scheme == "https") {
    value = env("https_proxy");
    if (!value) value = env("HTTPS_PROXY");
  } else {
    value = env("http_proxy");
    if (!value && !env("REQUEST_METHOD")) value = env("HTTP_PROXY");
  }
  if (!value) value = env("all_proxy");
  if (!value) value = env("ALL_PROXY");
  if (!value) return {};
  auto addr = read_proxy_address(value);
  if (!addr.given || !addr.url) return {};
  const char* np = env("no_proxy");
  if (!np) np = env("NO_PROXY");
  return {proxy_string(*addr.url), np ? std::string(trim_unicode(np)) : std::string()};
}

bool valid_header_value(std::string_view v) {
  for (char ch : v) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State of one hop (one request of a redirect chain).
struct Hop {
  ResponseSink* sink = nullptr;
  bool connected = false;
  int block_status = 0;
  std::string location;
  bool head_done = false;
  int status = 0;
  bool redirect = false;  // the head asks to go on elsewhere: the body is dropped
  bool sink_stopped = false;
  Clock::time_point last_activity;
};

int on_prereq(void* p, char*, char*, int, int) {
  static_cast<Hop*>(p)->connected = true;
  return CURL_PREREQFUNC_OK;
}

bool is_redirect_status(int s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* p) {
  auto* hop = static_cast<Hop*>(p);
  std::string_view line(data, size * n);
  if (hop->head_done) return size * n;  // trailers of a chunked body
  if (line.substr(0, 5) == "HTTP/") {
    hop->block_status = 0;
    hop->location.clear();
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) hop->block_status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    if (hop->block_status >= 100 && hop->block_status < 200) return size * n;  // interim reply
    if (is_redirect_status(hop->block_status) && !hop->location.empty()) {
      hop->redirect = true;
      hop->status = hop->block_status;
      return size * n;
    }
    hop->head_done = true;
    hop->status = hop->block_status;
    hop->last_activity = Clock::now();
    hop->sink->on_head(hop->status);
    return size * n;
  }
  if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
    hop->location = std::string(trim_unicode(line.substr(9)));
  }
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* p) {
  auto* hop = static_cast<Hop*>(p);
  if (hop->redirect) return 0;  // no need for the rest of a redirect's body
  if (!hop->head_done) return size * n;
  hop->last_activity = Clock::now();
  if (!hop->sink->on_piece(std::string_view(data, size * n))) {
    hop->sink_stopped = true;
    return 0;
  }
  return size * n;
}

HttpError builder_error(const std::optional<Url>& url) {
  HttpError e;
  e.kind = ErrorKind::Builder;
  if (url) e.url = url->redacted();
  return e;
}

std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) == CURLUE_OK) {
    char* s = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &s, 0) == CURLUE_OK && s) {
      out = s;
      curl_free(s);
    }
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace

void override_trusted_roots_for_test(std::optional<std::string> pem) {
  std::lock_guard lk(g_roots_mutex);
  g_roots_override = std::move(pem);
}

ProxyAddress read_proxy_address(std::string_view text) {
  ProxyAddress out;
  std::string p(trim_unicode(text));
  if (p.empty()) return out;
  out.given = true;
  UrlFailure why = UrlFailure::None;
  auto url = parse_url(p, &why);
  if ((!url && why == UrlFailure::MissingScheme) || (url && (!url->host || url->host->empty()))) {
    url = parse_url("http://" + p);
  }
  if (!url || !allowed_proxy_scheme(url->scheme)) return out;
  if (url->scheme.rfind("socks", 0) == 0 && !url->port) url->port = 1080;
  out.url = std::move(url);
  return out;
}

ClientSetup build_http_client(const std::optional<std::string>& proxy, const std::optional<std::string>& no_proxy,
                              std::optional<milliseconds> timeout) {
  ClientSetup out;
  HttpClient c;
  c.connect_limit = milliseconds(15000);
  c.read_limit = timeout.value_or(milliseconds(60000));
  c.overall_limit = timeout;
  if (proxy) {
    auto addr = read_proxy_address(*proxy);
    if (addr.given) {
      if (!addr.url) {
        out.error = "代理地址无效：" + builder_error(std::nullopt).describe();
        return out;
      }
      c.proxy = std::move(addr.url);
      if (no_proxy) {
        std::string np(trim_unicode(*no_proxy));
        if (!np.empty()) c.no_proxy = std::move(np);
      }
    }
  }
  global_init();
  out.client = std::move(c);
  return out;
}

std::string HttpError::describe() const {
  const char* text = "error sending request";
  switch (kind) {
    case ErrorKind::Builder: text = "builder error"; break;
    case ErrorKind::Request: text = "error sending request"; break;
    case ErrorKind::Redirect: text = "error following redirect"; break;
    case ErrorKind::Body: text = "request or response body error"; break;
    case ErrorKind::Decode: text = "error decoding response body"; break;
    case ErrorKind::Upgrade: text = "error upgrading connection"; break;
  }
  std::string s = text;
  if (url) s += " for url (" + *url + ")";
  return s;
}

std::string http_error_message(std::uint16_t status, std::string_view text) {
  const std::string snippet = truncate_chars(text, 220);
  const std::string code = std::to_string(status);
  if (status == 401 || status == 403) return "API Key 无效或无权限（" + code + "）。请到 设置 → AI 服务 检查 Key。";
  if (status == 402) return "账户额度不足（" + code + "）。请到服务商控制台充值或更换模型。";
  if (status == 404) return "接口或模型不存在（" + code + "）。请检查 Base URL、接口格式与模型名。" + snippet;
  if (status == 429) return "请求过于频繁或额度受限（" + code + "）。请稍后再试。";
  if (status >= 500 && status <= 599) return "服务商服务端错误（" + code + "）。请稍后再试。" + snippet;
  return "请求失败（HTTP " + code + "）。" + snippet;
}

ExchangeResult perform_exchange(const HttpClient& client, const HttpRequest& request, ResponseSink& sink,
                                const AbortHandle& abort) {
  global_init();
  ExchangeResult result;
  auto fail = [&](HttpError e) {
    result.end = ExchangeResult::End::Failed;
    result.error = std::move(e);
    return result;
  };

  auto url = parse_url(request.url);
  if (!url) return fail(builder_error(std::nullopt));
  if (url->scheme != "http" && url->scheme != "https") return fail(builder_error(url));
  for (const auto& [name, value] : request.headers) {
    if (!valid_header_value(value) || !valid_header_value(name)) return fail(builder_error(url));
  }

  const std::string original_origin = url->origin();
  Headers headers = request.headers;
  std::string body = request.body;
  bool post = true;
  const std::string roots = trusted_roots();
  const Clock::time_point exchange_start = Clock::now();

  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi) return fail(builder_error(url));
  // The abort flag wakes the poll below; it is unhooked before the multi handle goes.
  struct WakerGuard {
    const AbortHandle& flag;
    ~WakerGuard() {
      if (flag) flag->set_waker(nullptr);
    }
  } waker_guard{abort};
  if (abort) {
    CURLM* m = multi.get();
    abort->set_waker([m] { curl_multi_wakeup(m); });
  }

  for (int redirects = 0;; ++redirects) {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return fail(builder_error(url));
    CURL* e = easy.get();
    Hop hop;
    hop.sink = &sink;
    const Clock::time_point hop_start = Clock::now();
    hop.last_activity = hop_start;

    const std::string target = url->serialize();
    std::unique_ptr<curl_slist, SlistDeleter> list;
    auto add = [&](const std::string& line) {
      curl_slist* l = curl_slist_append(list.get(), line.c_str());
      if (l) {
        list.release();
        list.reset(l);
      }
    };
    for (const auto& [name, value] : headers) add(name + ": " + value);
    add("Expect:");

    const ProxyChoice proxy = choose_proxy(client, *url);
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};

    bool ok = curl_easy_setopt(e, CURLOPT_URL, target.c_str()) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get()) == CURLE_OK;
    if (post) {
      ok &= curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK;
      ok &= curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK;
    } else {
      ok &= curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    }
    ok &= curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.connect_limit.count())) == CURLE_OK;
    if (client.overall_limit) {
      auto left = std::chrono::duration_cast<milliseconds>(*client.overall_limit - (hop_start - exchange_start));
      ok &= curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, left.count()))) == CURLE_OK;
    }
    ok &= curl_easy_setopt(e, CURLOPT_PROXY, proxy.proxy.c_str()) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_NOPROXY, proxy.no_proxy.c_str()) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
    // Only the compiled-in roots are trusted, for the service and for an HTTPS proxy.
    ok &= curl_easy_setopt(e, CURLOPT_CAINFO, nullptr) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_CAPATH, nullptr) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, nullptr) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, nullptr) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &blob) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_prereq) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_PREREQDATA, &hop) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
    ok &= curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop) == CURLE_OK;
    if (!ok) return fail(builder_error(url));

    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) return fail(builder_error(url));
    struct Detach {
      CURLM* m;
      CURL* e;
      ~Detach() { curl_multi_remove_handle(m, e); }
    } detach{multi.get(), e};

    bool finished = false;
    CURLcode code = CURLE_OK;
    for (;;) {
      int running = 0;
      curl_multi_perform(multi.get(), &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
          finished = true;
          code = msg->data.result;
        }
      }
      if (hop.head_done) result.status = hop.status;
      if (hop.sink_stopped) {
        result.end = ExchangeResult::End::Stopped;
        return result;
      }
      if (finished) break;
      if (abort && abort->is_set()) {
        result.end = ExchangeResult::End::Aborted;
        return result;
      }
      // The read limit: for the head from the start, then afresh for every piece.
      const auto now = Clock::now();
      const auto deadline = (hop.head_done ? hop.last_activity : hop_start) + client.read_limit;
      if (now >= deadline) {
        HttpError err;
        err.kind = hop.head_done ? ErrorKind::Body : ErrorKind::Request;
        err.timeout = true;
        err.connect = !hop.connected;
        err.url = url->redacted();
        return fail(err);
      }
      auto wait = std::chrono::duration_cast<milliseconds>(deadline - now).count() + 1;
      curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::min<long long>(wait, 1000)), nullptr);
    }

    if (code != CURLE_OK && !(hop.redirect && code == CURLE_WRITE_ERROR)) {
      HttpError err;
      err.url = url->redacted();
      switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_NOT_BUILT_IN:
        case CURLE_UNKNOWN_OPTION:
          err.kind = ErrorKind::Builder;
          break;
        default:
          err.kind = hop.head_done ? ErrorKind::Body : ErrorKind::Request;
          err.timeout = code == CURLE_OPERATION_TIMEDOUT;
          err.connect = !hop.head_done && !hop.connected;
          break;
      }
      return fail(err);
    }
    if (!hop.redirect) {
      if (!hop.head_done) {
        HttpError err;
        err.url = url->redacted();
        return fail(err);
      }
      result.end = ExchangeResult::End::Complete;
      return result;
    }

    // A redirect: at most 10 in a row, only to http or https.
    HttpError redirect_error;
    redirect_error.kind = ErrorKind::Redirect;
    redirect_error.url = url->redacted();
    if (redirects >= 10) return fail(redirect_error);
    auto next_text = resolve_location(target, hop.location);
    if (!next_text) return fail(redirect_error);
    auto next = parse_url(*next_text);
    if (!next || (next->scheme != "http" && next->scheme != "https")) return fail(redirect_error);
    if (hop.status == 303 || ((hop.status == 301 || hop.status == 302) && post)) {
      post = false;
      body.clear();
      std::erase_if(headers, [](const auto& h) { return strcasecmp(h.first.c_str(), "content-type") == 0; });
    }
    // The key never follows the request to another origin.
    if (next->origin() != original_origin) {
      std::erase_if(headers, [](const auto& h) { return is_credential_header(h.first); });
    }
    url = std::move(next);
  }
}

}  // namespace velkor::ai
