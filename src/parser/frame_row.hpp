// One decoded frame, one decoded field, and the frames of one chunk with the engine's counters.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

// An immutable text. Built from a string it keeps its own shared copy; the engine instead lends
// the installed templates' own strings (Text::borrow), and the row holds those templates alive.
class Text {
 public:
  Text() : s_(&no_text()) {}
  Text(const char* s) : Text(std::string(s)) {}
  Text(std::string_view s) : Text(std::string(s)) {}
  Text(const std::string& s) : Text(std::string(s)) {}
  Text(std::string&& s) {
    if (s.empty()) {
      s_ = &no_text();
    } else {
      own_ = std::make_shared<const std::string>(std::move(s));
      s_ = own_.get();
    }
  }
  // `s` must outlive every copy (the engine's rows keep their templates).
  static Text borrow(const std::string& s) {
    Text t;
    t.s_ = &s;
    return t;
  }

  const std::string& str() const { return *s_; }
  operator const std::string&() const { return *s_; }
  operator std::string_view() const { return *s_; }
  std::string_view view() const { return *s_; }
  const char* data() const { return s_->data(); }
  const char* c_str() const { return s_->c_str(); }
  std::size_t size() const { return s_->size(); }
  bool empty() const { return s_->empty(); }
  auto begin() const { return s_->begin(); }
  auto end() const { return s_->end(); }
  std::size_t find(std::string_view t, std::size_t pos = 0) const { return view().find(t, pos); }
  std::size_t rfind(std::string_view t, std::size_t pos = std::string_view::npos) const { return view().rfind(t, pos); }
  bool starts_with(std::string_view t) const { return view().starts_with(t); }
  // Same storage: equal without looking at the bytes.
  bool same_storage(const Text& o) const { return s_ == o.s_; }

  friend bool operator==(const Text& a, const Text& b) { return a.s_ == b.s_ || a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) { return a.view() == b; }
  friend bool operator==(const Text& a, const std::string& b) { return a.view() == b; }
  friend std::strong_ordering operator<=>(const Text& a, const Text& b) { return a.view() <=> b.view(); }
  friend std::strong_ordering operator<=>(const Text& a, std::string_view b) { return a.view() <=> b; }
  friend std::string operator+(const Text& a, std::string_view b) {
    std::string r(a.view());
    r += b;
    return r;
  }
  friend std::string operator+(std::string a, const Text& b) { return std::move(a += b.view()); }
  friend std::ostream& operator<<(std::ostream& os, const Text& t) { return os << t.view(); }

 private:
  static const std::string& no_text() {
    static const std::string e;
    return e;
  }
  const std::string* s_;
  std::shared_ptr<const std::string> own_;
};

struct FrameField {
  Text id;
  Text name;
  double raw = 0;
  double value = 0;  // raw * scale + offsetValue
  std::optional<std::string> text;
};

struct FrameRow {
  Text tpl_id;
  Text tpl_name;
  Text color;
  std::uint64_t ts_ms = 0;
  std::uint64_t seq = 0;  // stream offset of the frame's first byte
  std::uint32_t len = 0;
  bool valid = false;
  std::optional<std::string> error;
  std::vector<FrameField> fields;
  std::vector<std::uint8_t> bytes;
  std::shared_ptr<const void> keep;  // what the borrowed texts live in
};

struct FrameBatch {
  std::vector<FrameRow> rows;
  std::uint64_t total = 0;
  std::uint64_t errors = 0;
  std::uint64_t dropped = 0;
  std::uint64_t emit_ts = 0;
};

}  // namespace velkor
