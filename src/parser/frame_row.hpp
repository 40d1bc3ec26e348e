// One decoded frame, one decoded field, and the frames of one chunk with the engine's counters.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

// An immutable text, one word wide. Built from a string it keeps its own shared copy; the
// engine instead lends the installed templates' own strings (Text::borrow), and each row holds
// those templates alive.
class Text {
 public:
  Text() = default;
  Text(const char* s) : Text(std::string(s)) {}
  Text(std::string_view s) : Text(std::string(s)) {}
  Text(const std::string& s) : Text(std::string(s)) {}
  Text(std::string&& s) {
    if (!s.empty()) p_ = reinterpret_cast<std::uintptr_t>(new Rep{{1}, std::move(s)}) | kOwned;
  }
  Text(const Text& o) noexcept : p_(o.p_) {
    if (p_ & kOwned) rep()->refs.fetch_add(1, std::memory_order_relaxed);
  }
  Text(Text&& o) noexcept : p_(o.p_) { o.p_ = 0; }
  Text& operator=(const Text& o) noexcept {
    Text t(o);
    std::swap(p_, t.p_);
    return *this;
  }
  Text& operator=(Text&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Text() {
    if ((p_ & kOwned) && rep()->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rep();
  }
  // `s` must outlive every copy (the engine's rows keep their templates).
  static Text borrow(const std::string& s) {
    Text t;
    t.p_ = reinterpret_cast<std::uintptr_t>(&s);
    return t;
  }

  const std::string& str() const {
    if (!p_) return no_text();
    return p_ & kOwned ? rep()->s : *reinterpret_cast<const std::string*>(p_);
  }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }
  std::string_view view() const { return str(); }
  const char* data() const { return str().data(); }
  const char* c_str() const { return str().c_str(); }
  std::size_t size() const { return str().size(); }
  bool empty() const { return str().empty(); }
  auto begin() const { return str().begin(); }
  auto end() const { return str().end(); }
  std::size_t find(std::string_view t, std::size_t pos = 0) const { return view().find(t, pos); }
  std::size_t rfind(std::string_view t, std::size_t pos = std::string_view::npos) const { return view().rfind(t, pos); }
  bool starts_with(std::string_view t) const { return view().starts_with(t); }
  // Where the text lives: the same for every copy of one Text.
  const void* storage() const { return &str(); }
  bool same_storage(const Text& o) const { return p_ == o.p_; }

  friend bool operator==(const Text& a, const Text& b) { return a.p_ == b.p_ || a.view() == b.view(); }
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
  struct Rep {
    std::atomic<std::size_t> refs;
    std::string s;
  };
  static constexpr std::uintptr_t kOwned = 1;
  Rep* rep() const { return reinterpret_cast<Rep*>(p_ & ~kOwned); }
  static const std::string& no_text() {
    static const std::string e;
    return e;
  }
  std::uintptr_t p_ = 0;  // 0: empty; else a string, or (kOwned set) a Rep
};

// A text of a row's own (a field's decoded text, a failed frame's error), or none: one word
// wide, since most fields carry none and a row's fields are written and read once per frame.
// Copies are deep; a reset gives the storage back.
class OwnedText {
 public:
  OwnedText() = default;
  OwnedText(std::nullopt_t) {}
  OwnedText(std::string s) : p_(std::make_unique<std::string>(std::move(s))) {}
  OwnedText(const OwnedText& o) : p_(o.p_ ? std::make_unique<std::string>(*o.p_) : nullptr) {}
  OwnedText(OwnedText&&) noexcept = default;
  OwnedText& operator=(const OwnedText& o) {
    if (this == &o) return *this;
    if (!o.p_)
      p_.reset();
    else if (p_)
      *p_ = *o.p_;
    else
      p_ = std::make_unique<std::string>(*o.p_);
    return *this;
  }
  OwnedText& operator=(OwnedText&&) noexcept = default;
  OwnedText& operator=(std::string s) {
    if (p_)
      *p_ = std::move(s);
    else
      p_ = std::make_unique<std::string>(std::move(s));
    return *this;
  }
  OwnedText& operator=(const char* s) { return *this = std::string(s); }
  OwnedText& operator=(std::nullopt_t) {
    p_.reset();
    return *this;
  }

  explicit operator bool() const { return p_ != nullptr; }
  bool has_value() const { return p_ != nullptr; }
  std::string& operator*() { return *p_; }
  const std::string& operator*() const { return *p_; }
  std::string* operator->() { return p_.get(); }
  const std::string* operator->() const { return p_.get(); }
  const std::string& value() const {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  std::string value_or(std::string_view fallback) const { return p_ ? *p_ : std::string(fallback); }
  // An empty text to fill, reusing the one held.
  std::string& emplace() {
    if (p_)
      p_->clear();
    else
      p_ = std::make_unique<std::string>();
    return *p_;
  }
  void reset() { p_.reset(); }

  friend bool operator==(const OwnedText& a, const OwnedText& b) { return a.p_ ? b.p_ && *a.p_ == *b.p_ : !b.p_; }
  friend bool operator==(const OwnedText& a, std::string_view b) { return a.p_ && *a.p_ == b; }
  friend bool operator==(const OwnedText& a, const std::string& b) { return a == std::string_view(b); }
  friend bool operator==(const OwnedText& a, const char* b) { return a == std::string_view(b); }
  friend bool operator==(const OwnedText& a, std::nullopt_t) { return !a.p_; }
  friend std::ostream& operator<<(std::ostream& os, const OwnedText& t) { return t.p_ ? os << *t.p_ : os << "(none)"; }

 private:
  std::unique_ptr<std::string> p_;
};

// An engine row's fields lend their id and name from the row's templates: copy a field out
// only together with its row (or rebuild the texts) if it must outlive every such row.
struct FrameField {
  Text id;
  Text name;
  double raw = 0;
  double value = 0;  // raw * scale + offsetValue
  OwnedText text;
};

struct FrameRow {
  Text tpl_id;
  Text tpl_name;
  Text color;
  std::uint64_t ts_ms = 0;
  std::uint64_t seq = 0;  // stream offset of the frame's first byte
  std::uint32_t len = 0;
  bool valid = false;
  OwnedText error;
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
