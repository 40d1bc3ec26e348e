// ai_upload_report: posts a finished report to the report endpoint.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace velkor::ai {

struct UploadResult {
  bool ok = false;
  std::string text;  // the reply's first 200 characters, or the error text
};

UploadResult upload_report(const std::string& endpoint, const std::string& body,
                           const std::optional<std::string>& proxy, const std::optional<std::string>& no_proxy,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace velkor::ai
