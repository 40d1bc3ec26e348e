// The launch page: a small file that forwards the window to the launch address, so that the
// launch code never appears on a command line (every local user can read those). It lives in
// a fresh folder only the user can enter (0700), is itself 0600, and is removed once the code
// has been used or the program ends. The folder's name carries the program's pid, so that a
// later start can clear what a program that was killed left behind.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace velkor::shell {

class LaunchPage {
 public:
  // Writes the page for `launch_url` under $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp (the
  // first where a folder can be made). Throws std::runtime_error with a text for standard
  // error when it cannot.
  // `title` is the window's title from its first moment (a desktop widget's name).
  static std::shared_ptr<LaunchPage> create(const std::string& launch_url, const std::string& title = "Velkor+");

  ~LaunchPage();
  LaunchPage(const LaunchPage&) = delete;
  LaunchPage& operator=(const LaunchPage&) = delete;

  const std::filesystem::path& file() const { return file_; }
  // file:///... of the page, for the browser's command line.
  std::string file_url() const;
  // Points the page at another address (the same file, replaced whole); false when it could
  // not be written or the page is already removed. Any thread.
  bool rewrite(const std::string& launch_url);
  // Removes the page and its folder; later calls do nothing. Any thread.
  void remove();

 private:
  LaunchPage(std::filesystem::path dir, std::filesystem::path file) : dir_(std::move(dir)), file_(std::move(file)) {}

  const std::filesystem::path dir_;
  const std::filesystem::path file_;
  std::mutex mutex_;
  bool removed_ = false;
};

// Removes the launch page folders (and the page in each) that programs no longer running left
// under the folders `create` uses: only the user's own folders, never through a link, and
// nothing but the page (a folder holding more stays). Answers how many folders went.
int remove_stale_launch_pages();

// The page's text: forwards at once to `launch_url`, keeps no history entry and no referrer.
std::string launch_page_html(const std::string& launch_url, const std::string& title = "Velkor+");

// `text` as HTML text (the five characters that could end it escaped).
std::string html_text(std::string_view text);

}  // namespace velkor::shell
