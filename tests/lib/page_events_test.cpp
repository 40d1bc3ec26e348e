// The back end's events against tests/fixtures/page_events.json, the list the page's are held
// to (web/tests/pageEvents.test.ts): the names declared in lib/events.hpp, and every emit in the
// sources naming one of them. Each payload's keys are checked where a test records the event
// (common/recording_app.hpp). An event renamed on one side only fails here or in the page's test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "common/page_events.hpp"
#include "lib/events.hpp"

namespace {

namespace fs = std::filesystem;
namespace t = velkor::testing;
namespace events = velkor::events;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> keys_of(const auto& map) {
  std::set<std::string> out;
  for (const auto& [name, keys] : map) out.insert(name);
  return out;
}

TEST(PageEvents, TheBackEndDeclaresTheListedEvents) {
  const std::set<std::string> declared(events::kAll.begin(), events::kAll.end());
  EXPECT_EQ(declared, keys_of(t::page_events().back_end));
  for (const std::string& name : t::page_events().unheard) EXPECT_TRUE(declared.contains(name)) << name;
}

// A page may not emit in the back end's areas, and its own events fall outside them (else the
// back end would refuse them).
TEST(PageEvents, PagesEmitOutsideTheBackEndsAreas) {
  for (std::string_view name : events::kAll) EXPECT_TRUE(events::is_back_end_event(name)) << name;
  for (const auto& [name, keys] : t::page_events().page) EXPECT_FALSE(events::is_back_end_event(name)) << name;
  EXPECT_TRUE(events::is_back_end_event("serial:anything"));
  EXPECT_TRUE(events::is_back_end_event("ai:"));
  for (std::string_view name : {"serial", "serialx:y", "widget:ai:done", "tick"})
    EXPECT_FALSE(events::is_back_end_event(name)) << name;
}

// Every emit names its event by a constant of lib/events.hpp, and each constant is emitted.
TEST(PageEvents, EveryEmitNamesADeclaredEvent) {
  const fs::path src = fs::path(VELKOR_SOURCE_DIR) / "src";
  const fs::path declaration = src / "lib" / "events.hpp";
  // an event's name written as a text where an emit takes it
  const std::regex text_named(R"re(\b(emit|emit_text|encode_event)\s*\(\s*"|\bemit_to_window\s*\([^;]*?,\s*")re");
  std::set<std::string> used;
  const std::regex constant(R"(\bevents::(k\w+))");
  std::vector<std::string> texts;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp") || entry.path() == declaration) continue;
    const std::string text = read_file(entry.path());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), text_named); it != std::sregex_iterator(); ++it)
      texts.push_back(fs::relative(entry.path(), src).string() + ": " + it->str());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), constant); it != std::sregex_iterator(); ++it)
      used.insert((*it)[1]);
  }
  EXPECT_EQ(texts, std::vector<std::string>{}) << "emits that name their event by a text of their own";
  const std::string declared = read_file(declaration);
  const std::regex declared_event(R"(inline constexpr std::string_view (k\w+) = ")");
  std::size_t count = 0;
  for (auto it = std::sregex_iterator(declared.begin(), declared.end(), declared_event); it != std::sregex_iterator();
       ++it) {
    ++count;
    EXPECT_TRUE(used.contains((*it)[1])) << (*it)[1] << " is emitted nowhere";
  }
  EXPECT_EQ(count, events::kAll.size()) << "constants of lib/events.hpp against its list kAll";
}

}  // namespace
