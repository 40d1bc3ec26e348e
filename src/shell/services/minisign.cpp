/*
 * Reads minisign public keys and checks signature files against them with libsodium. Both kinds of
 * text may come plain or wrapped in base64, which is undone first. Verification goes from the
 * file's layout to its algorithm and key id, then to the signature over the data, and last to a
 * second signature that covers the first one and the trusted comment. The first step that fails
 * returns its reason; an empty string means that all passed.
 */
#include "shell/services/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace velkor::shell {

namespace {

bool sodium_ready() {
  // The static runs sodium_init once, even with several threads. It returns 1 if the library was
  // already set up, hence >= 0.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  return s;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    // Without this, a file with CRLF line ends would carry the CR into the trusted comment and
    // fail its signature.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

std::optional<MinisignKey> key_from_line(std::string_view line) {
  auto raw = base64_decode(trim(line));
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
  MinisignKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.public_key.data(), raw->data() + 10, 32);
  return k;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // Four characters give three bytes, with 3 spare for a remainder: a 56-character key line gets
  // 45 bytes of room and uses 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports success even when it stopped early, so the end must
  // also be compared with the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

std::optional<MinisignKey> parse_minisign_key(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  if (text.substr(0, kUntrusted.size()) != kUntrusted) {
    if (auto k = key_from_line(text)) return k;  // the key line alone
    auto decoded = base64_decode(text);
    if (!decoded) return std::nullopt;
    // Decoding shortens the text each time, so the recursion ends.
    return parse_minisign_key(*decoded);  // base64 of the whole file
  }
  auto ls = lines(text);
  if (ls.size() < 2) return std::nullopt;
  return key_from_line(ls[1]);
}

std::string verify_minisign(const MinisignKey& key, std::string_view signature, std::string_view data) {
  if (!sodium_ready()) return "签名校验组件初始化失败。";
  // Declared outside the branch because text, and later the lines, are views into it.
  std::string decoded;
  std::string_view text = trim(signature);
  if (text.substr(0, kUntrusted.size()) != kUntrusted) {
    auto d = base64_decode(text);
    if (!d) return "签名格式不正确。";
    decoded = std::move(*d);
    text = decoded;
  }
  auto ls = lines(text);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature.
  if (ls.size() < 4 || ls[0].substr(0, kUntrusted.size()) != kUntrusted || ls[2].substr(0, kTrusted.size()) != kTrusted)
    return "签名格式不正确。";
  auto sig = base64_decode(trim(ls[1]));
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!sig || sig->size() != 74) return "签名格式不正确。";
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return "不支持的签名算法。";
  // The id only gives a clearer reason for a wrong key; the proof is the signature check below.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) return "签名与更新公钥不匹配。";
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  int rc;
  // The prehashed form signs the 64-byte BLAKE2b hash of the data, the legacy form the data
  // itself.
  if (prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig_bytes, hash, sizeof hash, key.public_key.data());
  } else {
    rc = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                     key.public_key.data());
  }
  if (rc != 0) return "安装包签名无效。";

  // The trusted comment is signed together with the signature.
  auto global = base64_decode(trim(ls[3]));
  if (!global || global->size() != crypto_sign_BYTES) return "签名格式不正确。";
  // The signed bytes are the 64 of the signature, then the comment without its prefix; the space
  // that ends kTrusted belongs to the prefix.
  std::string signed_part(sig->data() + 10, 64);
  signed_part.append(ls[2].substr(kTrusted.size()));
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                  key.public_key.data()) != 0)
    return "签名的可信注释无效。";
  return {};
}

}  // namespace velkor::shell
