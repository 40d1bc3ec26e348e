// The assistant's API key: the desktop's Secret Service when one answers, else a file only
// the user can read. The key itself never goes into a log, an error text or an event.
#pragma once

#include <string>

namespace velkor::shell {

enum class KeyStoreKind { SecretService, File };

struct KeyStoreAnswer {
  bool ok = false;
  std::string key;  // get only; empty when none is stored
  KeyStoreKind kind = KeyStoreKind::File;
  std::string error;  // a fixed text, never the key
  bool is_protected() const { return kind == KeyStoreKind::SecretService; }
};

// Which back ends to try: VELKOR_CREDENTIAL_STORE=file (never the Secret Service),
// =secret (the Secret Service only), anything else both in that order.
KeyStoreAnswer load_api_key();
// An empty key deletes the entry.
KeyStoreAnswer store_api_key(const std::string& key);

// The file back end's path: <config dir>/credentials.json.
std::string key_file_path();

// True when a Secret Service answers on the session bus (may wait for D-Bus).
bool secret_service_available();

const char* key_store_name(KeyStoreKind kind);

}  // namespace velkor::shell
