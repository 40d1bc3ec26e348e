// A page that reads one large answer slowly: it takes what is sent to it, so it is served to
// the end, however long past the time after which a page that takes nothing is dropped.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/paced_page.hpp"
#include "common/ws_client.hpp"
#include "lib/json_text.hpp"

namespace {

using namespace std::chrono_literals;
namespace t = velkor::testing;

TEST(SlowReader, APageThatTakesALargeAnswerSlowlyIsServedToItsEnd) {
  // 6 MiB of control characters: an answer of 36 MiB, more than a page's 32 MiB of answers
  // not written out, so that nothing more is read from the page until it took most of it.
  constexpr std::size_t kText = 6u << 20;
  const auto path = std::filesystem::temp_directory_path() / ("velkor-slow-" + std::to_string(::getpid()) + ".txt");
  std::ofstream(path, std::ios::binary) << std::string(kText, '\x01');
  std::string expected = R"({"id":1,"ok":)";
  velkor::append_json_string(expected, std::string(kText, '\x01'));
  expected += "}";

  t::ExeProcess exe(VELKOR_EXE);
  // Some 68 s for the answer: longer than the 60 s after which a page that takes nothing is dropped.
  t::PacedPage page(exe, 540u << 10);
  const auto asked = std::chrono::steady_clock::now();
  page.send_text(R"({"id":1,"cmd":"read_text_file","args":{"path":)" + t::Json(path.string()).dump() + "}}");
  const std::string answer = page.next_answer(300s);
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_TRUE(answer == expected) << answer.size() << " bytes: " << answer.substr(0, 60);
  EXPECT_GT(took, 60s) << "read faster than the pace";
  page.send_text(R"({"id":2,"cmd":"demo_running","args":{}})");
  EXPECT_EQ(page.next_answer(30s), R"({"id":2,"ok":false})");
  std::filesystem::remove(path);
}

}  // namespace
