/*
 * Sends a POST through libcurl's multi interface and hands the answer to a sink piece by piece,
 * following redirects itself with a fresh easy handle for each hop. perform_exchange checks the
 * URL and headers, then opens and drives one hop after another. The header and body callbacks note
 * what they see in a Hop, and the drive loop reads it after each step to decide whether the
 * exchange is over. The client settings are built beforehand and carry the proxy and the time
 * limits. The trusted roots are shared between threads behind a mutex.
 */
#include "ai/http_client.hpp"

#include <strings.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "ai/ca_bundle.hpp"
#include "ai/text.hpp"
#include "lib/curl_easy.hpp"

namespace velkor::ai {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::mutex g_roots_mutex;
std::optional<std::string> g_roots_override;

// Returns a copy made under the lock, so an override set later cannot change the text an exchange
// is already using.
std::string trusted_roots() {
  std::lock_guard lk(g_roots_mutex);
  if (g_roots_override) return *g_roots_override;
  return std::string(builtin_root_bundle());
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

// An empty variable counts as unset, so the search goes on to the next name.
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

// A proxy set on the client wins outright, and the environment's no_proxy is then left unread too.
// Otherwise the variable for the target's scheme comes before all_proxy, and lower case before
// upper case.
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
  // An unreadable address in the environment means a direct connection, whereas build_http_client
  // turns one passed by its caller into an error.
  if (!addr.given || !addr.url) return {};
  const char* np = env("no_proxy");
  if (!np) np = env("NO_PROXY");
  return {proxy_string(*addr.url), np ? std::string(trim_unicode(np)) : std::string()};
}

bool valid_header_value(std::string_view v) {
  for (char ch : v) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xE4 would be negative, fall
    // below 0x20 and be refused as a control character.
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// State of one hop (one request of a redirect chain).
struct Hop {
  ResponseSink* sink = nullptr;
  // Set just before the request goes out; while it is false, a failure counts as one of
  // connecting.
  bool connected = false;
  // Status of the header block being read. It moves to `status` only at the block's closing blank
  // line, so an interim reply is never taken for the answer.
  int block_status = 0;
  std::string location;
  // Set for the final answer only. It stays false on a redirect, whose head the sink is never told
  // about.
  bool head_done = false;
  int status = 0;
  bool redirect = false;  // the head asks to go on elsewhere: the body is dropped
  bool sink_stopped = false;
  Clock::time_point last_activity;
};

// libcurl calls this once the connection stands, TLS handshake included, and before the request is
// sent. A failed handshake therefore still counts as a connect failure.
int on_prereq(void* p, char*, char*, int, int) {
  static_cast<Hop*>(p)->connected = true;
  return CURL_PREREQFUNC_OK;
}

bool is_redirect_status(int s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// libcurl passes one whole header line per call, the closing blank line included. Any return value
// other than the full size would end the transfer, so each path returns it.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* p) {
  auto* hop = static_cast<Hop*>(p);
  std::string_view line(data, size * n);
  if (hop->head_done) return size * n;  // trailers of a chunked body
  if (line.substr(0, 5) == "HTTP/") {
    // A status line opens a new block, so the status and Location of an earlier interim reply must
    // not leak into it.
    hop->block_status = 0;
    hop->location.clear();
    auto sp = line.find(' ');
    // In "HTTP/1.1 200 OK" the first space is at index 8, so the three characters from 9 give 200;
    // "HTTP/2 404" works the same way.
    if (sp != std::string_view::npos) hop->block_status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    if (hop->block_status >= 100 && hop->block_status < 200) return size * n;  // interim reply
    // A redirect status without a Location has nowhere to go, so it falls through and reaches the
    // sink as an ordinary answer.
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
  // "location:" has 9 characters, and the size test keeps the comparison inside the line, which
  // libcurl does not end with a null. Case is ignored because header names may come in any case.
  if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
    hop->location = std::string(trim_unicode(line.substr(9)));
  }
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* p) {
  auto* hop = static_cast<Hop*>(p);
  // Returning 0 makes libcurl end the hop with CURLE_WRITE_ERROR, which perform_exchange accepts
  // when `redirect` is set.
  if (hop->redirect) return 0;  // no need for the rest of a redirect's body
  if (!hop->head_done) return size * n;
  hop->last_activity = Clock::now();
  if (!hop->sink->on_piece(std::string_view(data, size * n))) {
    // Tells the sink's own wish to stop from a real write error, as libcurl gives the same code
    // for both.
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

}  // namespace

void override_trusted_roots_for_test(std::optional<std::string> pem) {
  std::lock_guard lk(g_roots_mutex);
  g_roots_override = std::move(pem);
}

// Three results: blank text leaves `given` false, an unusable address sets `given` without a url,
// and a good one sets both.
ProxyAddress read_proxy_address(std::string_view text) {
  ProxyAddress out;
  std::string p(trim_unicode(text));
  if (p.empty()) return out;
  out.given = true;
  UrlFailure why = UrlFailure::None;
  auto url = parse_url(p, &why);
  // Text without a scheme is tried again as http. "localhost:7897" can read as a URL with the
  // scheme "localhost" and no host, which is why a missing host leads to the second try too.
  if ((!url && why == UrlFailure::MissingScheme) || (url && (!url->host || url->host->empty()))) {
    url = parse_url("http://" + p);
  }
  if (!url || !allowed_proxy_scheme(url->scheme)) return out;
  if (url->scheme.rfind("socks", 0) == 0 && !url->port) url->port = 1080;
  out.url = std::move(url);
  return out;
}

// A given timeout bounds both the whole exchange and each silence. Without one there is no overall
// limit, so a stream may run on as long as no silence reaches 60 seconds. A bad proxy leaves
// `client` empty and fills `error`; a blank one counts as none.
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
  curl::global_init();
  out.client = std::move(c);
  return out;
}

// The text tells neither a time-out nor a connect failure; a caller that needs the difference
// reads the fields.
std::string HttpError::describe() const {
  const char* text = "error sending request";
  switch (kind) {
    case ErrorKind::Builder:
      text = "builder error";
      break;
    case ErrorKind::Request:
      text = "error sending request";
      break;
    case ErrorKind::Redirect:
      text = "error following redirect";
      break;
    case ErrorKind::Body:
      text = "request or response body error";
      break;
    case ErrorKind::Decode:
      text = "error decoding response body";
      break;
    case ErrorKind::Upgrade:
      text = "error upgrading connection";
      break;
  }
  std::string s = text;
  if (url) s += " for url (" + *url + ")";
  return s;
}

// The service's own text, cut to 220 characters, is added for 404, 5xx and the statuses without a
// case of their own. For 401, 402, 403 and 429 it is left out.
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

namespace {

// What one hop sends; the headers and body change along a redirect chain.
struct HopRequest {
  Url url;
  Headers headers;
  std::string body;
  bool post = true;
};

// A handle for one hop with every option set; null when libcurl refused one.
curl::Easy open_hop(const HttpClient& client, const HopRequest& req, const std::string& target, curl_blob& roots,
                    curl::HeaderList& list, Hop& hop, std::optional<milliseconds> left) {
  for (const auto& [name, value] : req.headers) list.add(name + ": " + value);
  // A name with no value removes libcurl's own Expect header, which could hold back a larger body
  // while it waits for the server's go-ahead.
  list.add("Expect:");
  curl::Easy easy = curl::open_transfer({target, "http,https", client.connect_limit, on_body, &hop});
  if (!easy) return nullptr;
  const ProxyChoice proxy = choose_proxy(client, req.url);
  curl::Options o(easy.get());
  // libcurl must not follow redirects itself: follow_redirect decides which headers and body go
  // on. The header list is not copied, so `list` has to outlive the transfer.
  o.set(CURLOPT_FOLLOWLOCATION, 0L).set(CURLOPT_HTTPHEADER, list.get());
  if (req.post) {
    // libcurl keeps only the pointer to the body, so req.body must stay unchanged until the hop is
    // over. The explicit size lets the body hold null bytes.
    o.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()))
        .set(CURLOPT_POSTFIELDS, req.body.data());
  } else {
    o.set(CURLOPT_HTTPGET, 1L);
  }
  // To libcurl 0 means no limit, so a budget that is used up, say -20 ms, becomes 1 ms and not an
  // endless wait.
  if (left) o.set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, left->count())));
  // The empty strings are set on purpose: they keep libcurl from reading the proxy variables
  // itself, so choose_proxy alone decides.
  o.set(CURLOPT_PROXY, proxy.proxy.c_str())
      .set(CURLOPT_NOPROXY, proxy.no_proxy.c_str())
      .set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)
      // Only the compiled-in roots are trusted, for the service and for an HTTPS proxy.
      .set(CURLOPT_CAINFO, nullptr)
      .set(CURLOPT_CAPATH, nullptr)
      .set(CURLOPT_CAINFO_BLOB, &roots)
      .set(CURLOPT_PROXY_CAINFO, nullptr)
      .set(CURLOPT_PROXY_CAPATH, nullptr)
      .set(CURLOPT_PROXY_CAINFO_BLOB, &roots)
      .set(CURLOPT_SSL_VERIFYPEER, 1L)
      .set(CURLOPT_SSL_VERIFYHOST, 2L)
      .set(CURLOPT_PREREQFUNCTION, on_prereq)
      .set(CURLOPT_PREREQDATA, &hop)
      .set(CURLOPT_HEADERFUNCTION, on_header)
      .set(CURLOPT_HEADERDATA, &hop);
  if (!o.ok()) return nullptr;
  return easy;
}

// Drives one hop until libcurl finishes it, or returns how the exchange ends early.
std::optional<ExchangeResult> run_hop(const HttpClient& client, CURLM* multi, CURL* e, Hop& hop, const Url& url,
                                      Clock::time_point hop_start, const AbortHandle& abort, ExchangeResult& result,
                                      CURLcode& code) {
  for (;;) {
    int running = 0;
    curl_multi_perform(multi, &running);
    bool finished = false;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        finished = true;
        code = msg->data.result;
      }
    }
    // Recorded ahead of the exits below, so that the caller can tell a failure after the head from
    // one before it.
    if (hop.head_done) result.status = hop.status;
    // The order of these checks settles ties: the sink's stop comes before the write error it
    // causes, and a finished transfer before an abort or time-out noticed in the same turn.
    if (hop.sink_stopped) {
      result.end = ExchangeResult::End::Stopped;
      return result;
    }
    if (finished) return std::nullopt;
    if (abort && abort->is_set()) {
      result.end = ExchangeResult::End::Aborted;
      return result;
    }
    // The read limit: for the head from the start, then afresh for every piece.
    const auto now = Clock::now();
    // With a limit of 60 s and a head that arrives at 50 s, the first piece may take until 110 s.
    // Interim replies do not move the deadline.
    const auto deadline = (hop.head_done ? hop.last_activity : hop_start) + client.read_limit;
    if (now >= deadline) {
      HttpError err;
      err.kind = hop.head_done ? ErrorKind::Body : ErrorKind::Request;
      err.timeout = true;
      err.connect = !hop.connected;
      err.url = url.redacted();
      result.end = ExchangeResult::End::Failed;
      result.error = err;
      return result;
    }
    // The cast rounds down, so 0.4 ms left becomes 0 and the added 1 avoids spinning on empty
    // waits. The cap has the loop look at the abort flag at least about once a second.
    auto wait = std::chrono::duration_cast<milliseconds>(deadline - now).count() + 1;
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(wait, 1000)), nullptr);
  }
}

// The error of a hop libcurl ended with `code`.
HttpError transfer_error(CURLcode code, const Hop& hop, const Url& url) {
  HttpError err;
  err.url = url.redacted();
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_UNKNOWN_OPTION:
      err.kind = ErrorKind::Builder;
      break;
    default:
      // A host that cannot be resolved gives Request with `connect` set; a connection lost in the
      // middle of the answer gives Body with `connect` clear.
      err.kind = hop.head_done ? ErrorKind::Body : ErrorKind::Request;
      err.timeout = code == CURLE_OPERATION_TIMEDOUT;
      err.connect = !hop.head_done && !hop.connected;
      break;
  }
  return err;
}

// Turns `req` into the redirect's next hop: only to http or https; a 303 (and a 301 or 302
// after a POST) goes on as GET, and the key never follows the request to another origin.
bool follow_redirect(HopRequest& req, const Hop& hop, const std::string& target, const std::string& original_origin) {
  // Location may be relative: "/v2" keeps the scheme and host of the hop that sent it.
  auto next_text = curl::resolve_url(target, hop.location);
  if (!next_text) return false;
  auto next = parse_url(*next_text);
  if (!next || (next->scheme != "http" && next->scheme != "https")) return false;
  // 307 and 308 keep the POST and its body. Content-Type goes together with the body it describes.
  if (hop.status == 303 || ((hop.status == 301 || hop.status == 302) && req.post)) {
    req.post = false;
    req.body.clear();
    std::erase_if(req.headers, [](const auto& h) { return strcasecmp(h.first.c_str(), "content-type") == 0; });
  }
  // Compared with the first request's origin, not the previous hop's. The headers are erased for
  // good, so a chain that leaves and comes back goes on without the key.
  if (next->origin() != original_origin) {
    std::erase_if(req.headers, [](const auto& h) { return is_credential_header(h.first); });
  }
  req.url = std::move(*next);
  return true;
}

}  // namespace

ExchangeResult perform_exchange(const HttpClient& client, const HttpRequest& request, ResponseSink& sink,
                                const AbortHandle& abort) {
  curl::global_init();
  ExchangeResult result;
  auto fail = [&](HttpError e) {
    result.end = ExchangeResult::End::Failed;
    result.error = std::move(e);
    return result;
  };

  auto url = parse_url(request.url);
  if (!url) return fail(builder_error(std::nullopt));
  if (url->scheme != "http" && url->scheme != "https") return fail(builder_error(url));
  // A line break inside a name or value would start a header line of its own, so such a request
  // ends here, before anything is sent.
  for (const auto& [name, value] : request.headers) {
    if (!valid_header_value(value) || !valid_header_value(name)) return fail(builder_error(url));
  }

  // A working copy, since follow_redirect rewrites it from hop to hop while the caller's request
  // stays as it was.
  HopRequest req{std::move(*url), request.headers, request.body, true};
  const std::string original_origin = req.url.origin();
  const std::string roots = trusted_roots();
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};
  const Clock::time_point exchange_start = Clock::now();

  // One multi handle serves the whole chain, so the waker set below stays valid across hops.
  curl::Multi multi(curl_multi_init());
  if (!multi) return fail(builder_error(req.url));
  // The abort flag wakes the poll; it is unhooked before the multi handle goes.
  struct WakerGuard {
    const AbortHandle& flag;
    ~WakerGuard() {
      if (flag) flag->set_waker(nullptr);
    }
  } waker_guard{abort};
  if (abort) {
    CURLM* m = multi.get();
    // The abort may come from another thread, and curl_multi_wakeup may be called from there while
    // this one polls.
    abort->set_waker([m] { curl_multi_wakeup(m); });
  }

  for (int redirects = 0;; ++redirects) {
    Hop hop;
    hop.sink = &sink;
    const Clock::time_point hop_start = Clock::now();
    hop.last_activity = hop_start;
    std::optional<milliseconds> left;
    // The overall limit spans all hops: with 30 s allowed and 12 s spent on earlier ones, this hop
    // gets 18 s.
    if (client.overall_limit)
      left = std::chrono::duration_cast<milliseconds>(*client.overall_limit - (hop_start - exchange_start));

    const std::string target = req.url.serialize();
    curl::HeaderList list;
    curl::Easy easy = open_hop(client, req, target, blob, list, hop, left);
    if (!easy) return fail(builder_error(req.url));
    CURL* e = easy.get();
    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) return fail(builder_error(req.url));
    // Declared after `easy` and `list`, so it is destroyed first: the handle leaves the multi
    // before it is freed, and the header list goes last.
    struct Detach {
      CURLM* m;
      CURL* e;
      ~Detach() { curl_multi_remove_handle(m, e); }
    } detach{multi.get(), e};

    CURLcode code = CURLE_OK;
    if (auto early = run_hop(client, multi.get(), e, hop, req.url, hop_start, abort, result, code)) return *early;
    if (code != CURLE_OK && !(hop.redirect && code == CURLE_WRITE_ERROR))
      return fail(transfer_error(code, hop, req.url));
    if (!hop.redirect) {
      // The transfer ended without an error but no final head came, so there is no status to
      // report and the exchange fails.
      if (!hop.head_done) {
        HttpError err;
        err.url = req.url.redacted();
        return fail(err);
      }
      result.end = ExchangeResult::End::Complete;
      return result;
    }

    // A redirect: at most 10 in a row.
    HttpError redirect_error;
    redirect_error.kind = ErrorKind::Redirect;
    redirect_error.url = req.url.redacted();
    // `redirects` starts at 0, so ten are followed and the eleventh fails, which makes at most 11
    // requests.
    if (redirects >= 10 || !follow_redirect(req, hop, target, original_origin)) return fail(redirect_error);
  }
}

}  // namespace velkor::ai
