/*
 * Checks reading and saving against real files: the bytes that come back, the exact error texts,
 * and what a save leaves in the directory. Each test gets its own empty directory from the
 * fixture, which is removed afterwards, so a test can list it to find stray files. One test lowers
 * the file size limit of the whole process and must restore it before it goes on.
 */
#include "pipeline/files.hpp"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

using namespace velkor;
namespace fs = std::filesystem;

namespace {

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("velkor-files-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) { return (dir_ / name).string(); }
  void put(const std::string& name, const std::string& content) {
    // The unnamed stream is closed at the end of this statement, so the content is on file before
    // put returns. Binary mode keeps line endings as given.
    std::ofstream(path(name), std::ios::binary) << content;
  }
  std::string get(const std::string& name) {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // Directory iteration has no specified order, so the names are sorted to be comparable.
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir_;
};

TEST_F(Files, ReadTextAndBinary) {
  put("bom.txt", "\xEF\xBB\xBFhi\r\n");
  // 0xC3 opens a two-byte UTF-8 sequence, and "(" cannot continue one.
  put("bad.txt", "ok\xC3(");
  put("empty.bin", "");
  std::string text;
  ASSERT_TRUE(read_text_file(path("bom.txt"), text).ok);
  EXPECT_EQ(text, "\xEF\xBB\xBFhi\r\n");  // mark and line ending kept
  auto r = read_text_file(path("bad.txt"), text);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "读取文件失败: stream did not contain valid UTF-8");
  // The old 9 must vanish: a read replaces what the vector held. The empty file below tests the
  // same with four bytes left over.
  std::vector<std::uint8_t> bytes{9};
  ASSERT_TRUE(read_file_bytes(path("bad.txt"), bytes).ok);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'o', 'k', 0xC3, '('}));
  ASSERT_TRUE(read_file_bytes(path("empty.bin"), bytes).ok);
  EXPECT_TRUE(bytes.empty());
}

TEST_F(Files, ReadRefusesWhatIsNotARegularFileOrTooLarge) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  std::vector<std::uint8_t> bytes;
  auto r = read_file_bytes(path("fifo"), bytes);  // must not wait for a writer
  EXPECT_EQ(r.error, "读取文件失败: not a regular file");
  r = read_file_bytes(dir_.string(), bytes);
  EXPECT_EQ(r.error, "读取文件失败: Is a directory (os error 21)");
  r = read_file_bytes(path("missing"), bytes);
  EXPECT_EQ(r.error, "读取文件失败: No such file or directory (os error 2)");
  { std::ofstream big(path("big")); }
  // One byte over the limit, the smallest size that must be refused.
  fs::resize_file(path("big"), kMaxReadBytes + 1);  // sparse: costs no disk
  r = read_file_bytes(path("big"), bytes);
  EXPECT_EQ(r.error, "读取文件失败: file too large: 67108865 bytes (limit 67108864)");
  std::string text;
  EXPECT_FALSE(read_text_file(path("big"), text).ok);
}

TEST_F(Files, SaveReplacesTheWholeFile) {
  // The old content is longer than the new, so a save that did not cut the file would leave a
  // visible tail.
  put("a.txt", "a much longer old content");
  std::string s = "new";
  ASSERT_TRUE(write_file(path("a.txt"), {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}).ok);
  EXPECT_EQ(get("a.txt"), "new");
  ASSERT_TRUE(write_file(path("empty.txt"), {}).ok);
  EXPECT_TRUE(fs::exists(path("empty.txt")));
  EXPECT_EQ(fs::file_size(path("empty.txt")), 0u);
  EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "empty.txt"}));  // no temporary left
}

TEST_F(Files, SaveKeepsModeAndWritesThroughALink) {
  put("t.txt", "x");
  ::chmod(path("t.txt").c_str(), 0640);
  fs::create_symlink(path("t.txt"), path("link"));
  std::string s = "via link";
  ASSERT_TRUE(write_file(path("link"), {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}).ok);
  // A save that simply renamed a new file onto this path would have replaced the link itself.
  EXPECT_TRUE(fs::is_symlink(path("link")));
  EXPECT_EQ(get("t.txt"), "via link");
  EXPECT_EQ(fs::status(path("t.txt")).permissions() & fs::perms::all, fs::perms(0640));
}

TEST_F(Files, SaveErrors) {
  // All these fail with the text for creating a file; a failure while writing has its own text, as
  // the next test shows.
  auto r = write_file(path("no/such/dir/x"), {});
  EXPECT_EQ(r.error, "创建文件失败: No such file or directory (os error 2)");
  r = write_file(dir_.string(), {});
  EXPECT_EQ(r.error, "创建文件失败: Is a directory (os error 21)");
  r = write_file("", {});
  EXPECT_EQ(r.error, "创建文件失败: No such file or directory (os error 2)");
}

TEST_F(Files, AFailedSaveLeavesTheOldFileWhole) {
  put("keep.txt", "precious");
  // Writes past 1000 bytes fail with EFBIG once the size limit is lowered.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // By default SIGXFSZ ends the process; with it ignored, the write returns an error instead.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit goes down, so raising it back to the old value needs no privilege.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::vector<std::uint8_t> big(5000, 'z');
  auto r = write_file(path("keep.txt"), big);
  ::setrlimit(RLIMIT_FSIZE, &old);
  // Limit and handler are restored before the checks, so a failing check cannot leave them changed
  // for later tests.
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(r.error, "写入文件失败: File too large (os error 27)");
  EXPECT_EQ(get("keep.txt"), "precious");
  EXPECT_EQ(names(), (std::vector<std::string>{"keep.txt"}));
}

}  // namespace
