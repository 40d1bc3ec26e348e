// Checking a package against a minisign signature (prehashed "ED" and legacy "Ed").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::shell {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// Accepts the configured form (standard base64 of the whole public-key file, a comment line
// and the key line), the file's text itself, or just its key line. nullopt when unreadable.
std::optional<MinisignKey> parse_minisign_key(std::string_view text);

// `signature` is the signature file's text, or the standard base64 of it (the form a release
// manifest carries). Empty result on success, else the reason in Chinese.
std::string verify_minisign(const MinisignKey& key, std::string_view signature, std::string_view data);

std::optional<std::string> base64_decode(std::string_view text);

}  // namespace velkor::shell
