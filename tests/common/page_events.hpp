// The events between the back end and the pages: tests/fixtures/page_events.json, the list the
// back end's names (src/lib/events.hpp) and the page's (web/shell/ipc/events.ts) are held to,
// and the check of a payload's keys against it. RecordingApp checks every event it records.
#pragma once

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json_read.hpp"

namespace velkor::testing {

struct PageEvents {
  // each event's payload keys as the list writes them ("?" after a key a payload may leave out)
  std::map<std::string, std::vector<std::string>, std::less<>> back_end;
  std::map<std::string, std::vector<std::string>, std::less<>> page;
  std::vector<std::string> unheard;
};

inline const PageEvents& page_events() {
  static const PageEvents list = [] {
    std::ifstream in(std::string(VELKOR_SOURCE_DIR) + "/tests/fixtures/page_events.json");
    const Json file = Json::parse(in);
    return PageEvents{file.at("backEnd").get<std::map<std::string, std::vector<std::string>, std::less<>>>(),
                      file.at("page").get<std::map<std::string, std::vector<std::string>, std::less<>>>(),
                      file.at("unheard").get<std::vector<std::string>>()};
  }();
  return list;
}

// What differs between a back-end event's payload and the keys the list gives it: a key it
// lacks (one not marked "?") or one the list does not name; of an array payload, each item's.
// Empty when they agree, or when the list does not name the event.
inline std::string payload_keys_differ(std::string_view event, const Json& payload) {
  const auto& list = page_events().back_end;
  const auto it = list.find(event);
  if (it == list.end()) return "";
  std::string out;
  auto check = [&](const Json& record) {
    if (!record.is_object()) {
      out += " not a record: " + record.dump();
      return;
    }
    std::vector<std::string> named;
    for (const std::string& key : it->second) {
      const bool optional = key.ends_with('?');
      const std::string name = optional ? key.substr(0, key.size() - 1) : key;
      named.push_back(name);
      if (!optional && !record.contains(name)) out += " lacks \"" + name + "\";";
    }
    for (const auto& [key, value] : record.items())
      if (std::find(named.begin(), named.end(), key) == named.end()) out += " has \"" + key + "\", not in the list;";
  };
  if (payload.is_array()) {
    for (const Json& item : payload) check(item);
  } else {
    check(payload);
  }
  return out.empty() ? out : std::string(event) + ":" + out;
}

}  // namespace velkor::testing
