#include "ai/upload.hpp"

#include "ai/http_client.hpp"
#include "ai/text.hpp"

namespace velkor::ai {
namespace {

// Only the first 200 characters are answered; 64 KiB holds them in any encoding.
constexpr std::size_t kKeep = 64 * 1024;

class Collect final : public ResponseSink {
 public:
  void on_head(int status) override { status_ = status; }
  bool on_piece(std::string_view bytes) override {
    if (body_.size() < kKeep) body_.append(bytes.substr(0, kKeep - body_.size()));
    return true;
  }
  int status_ = 0;
  std::string body_;
};

}  // namespace

UploadResult upload_report(const std::string& endpoint, const std::string& body,
                           const std::optional<std::string>& proxy, const std::optional<std::string>& no_proxy,
                           std::chrono::milliseconds timeout) {
  ClientSetup setup = build_http_client(proxy, no_proxy, timeout);
  if (!setup.client) return {false, setup.error};
  Collect sink;
  HttpRequest request{endpoint, {{"Content-Type", "application/json"}}, body};
  ExchangeResult res = perform_exchange(*setup.client, request, sink, nullptr);
  if (sink.status_ == 0) return {false, "网络请求失败：" + res.error.describe()};
  if (sink.status_ < 200 || sink.status_ > 299) return {false, "服务器返回 HTTP " + std::to_string(sink.status_)};
  // A body cut off by a broken connection or the overall limit counts as empty.
  if (res.end != ExchangeResult::End::Complete) return {true, std::string()};
  return {true, truncate_chars(decode_utf8_lossy(sink.body_), 200)};
}

}  // namespace velkor::ai
