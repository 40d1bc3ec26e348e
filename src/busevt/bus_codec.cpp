#include "busevt/bus_codec.hpp"

#include "busevt/bus_layout.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include <sodium.h>

#include "lib/json_text.hpp"
#include "lib/panic.hpp"

namespace velkor {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  const std::size_t cap = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(cap, '\0');
  sodium_bin2base64(out.data(), cap, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(cap - 1);  // the encoder's terminating NUL
  return out;
}

namespace {

static_assert(std::endian::native == std::endian::little, "the channel layouts are written as host integers");

// A frame's bytes, mostly a few dozen: copies of up to 32 bytes as two overlapping moves of
// fixed size, without a call.
inline void copy_frame_bytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  if (n >= 8 && n <= 16) {
    std::uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + n - 8, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + n - 8, &b, 8);
  } else if (n > 16 && n <= 32) {
    std::uint8_t a[16], b[16];
    std::memcpy(a, src, 16);
    std::memcpy(b, src + n - 16, 16);
    std::memcpy(dst, a, 16);
    std::memcpy(dst + n - 16, b, 16);
  } else if (n) {
    std::memcpy(dst, src, n);
  }
}

// Writes a message sized once: one bounds check for the whole message, then raw writes.
class Writer {
 public:
  Writer(std::size_t size, BufferPool* pool) : buf_(pool ? pool->take(size) : MessageBuffer()) {
    if (!pool) buf_.reserve(size);
    p_ = buf_.extend(size);
  }
  // The start of the next section, which the caller fills through wire::put.
  template <typename S>
  std::uint8_t* section(const S& s) {
    std::uint8_t* at = p_;
    p_ += s.size();
    return at;
  }
  void raw(const void* src, std::size_t n) {
    if (n) std::memcpy(p_, src, n);
    p_ += n;
  }
  // Where the next section goes, for a caller that writes the rest itself.
  std::uint8_t* rest() const { return p_; }
  MessageBuffer take() { return std::move(buf_); }
  // The message written up to `end`, which must be its size (computed beforehand).
  MessageBuffer take_filled_to(const std::uint8_t* end) {
    VK_ASSERT(end == buf_.data() + buf_.size());
    return std::move(buf_);
  }

 private:
  MessageBuffer buf_;
  std::uint8_t* p_;
};

constexpr auto kind_byte(wire::Kind k) { return static_cast<std::uint8_t>(k); }

// Ids by where a text is stored: within one batch a stored string never changes, so a text met
// again (a template's names on each of its rows) skips the cut and the lookup by content.
class StorageIds {
 public:
  StorageIds() : keys_(kStart, nullptr), ids_(kStart, 0) {}
  const std::uint16_t* find(const void* key) const {
    for (std::size_t i = slot(key);; i = (i + 1) & (keys_.size() - 1)) {
      if (keys_[i] == key) return &ids_[i];
      if (!keys_[i]) return nullptr;
    }
  }
  void add(const void* key, std::uint16_t id) {
    if (2 * (used_ + 1) > keys_.size()) grow();
    std::size_t i = slot(key);
    while (keys_[i]) i = (i + 1) & (keys_.size() - 1);
    keys_[i] = key;
    ids_[i] = id;
    filled_.push_back(static_cast<std::uint32_t>(i));
    ++used_;
  }
  // Empties only the slots in use: a message's table holds a few hundred texts.
  void clear() {
    if (keys_.size() > 4 * kStart) {  // after a batch of many texts: small again
      keys_.assign(kStart, nullptr);
      ids_.assign(kStart, 0);
    } else {
      for (std::uint32_t i : filled_) keys_[i] = nullptr;
    }
    filled_.clear();
    used_ = 0;
  }

 private:
  static constexpr std::size_t kStart = 256;
  std::size_t slot(const void* key) const {
    const auto h = (reinterpret_cast<std::uintptr_t>(key) >> 3) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 32) & (keys_.size() - 1);
  }
  void grow() {
    std::vector<const void*> keys(keys_.size() * 2, nullptr);
    std::vector<std::uint16_t> ids(ids_.size() * 2, 0);
    keys.swap(keys_);
    ids.swap(ids_);
    filled_.clear();
    used_ = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i]) add(keys[i], ids[i]);
    }
  }
  std::vector<const void*> keys_;
  std::vector<std::uint16_t> ids_;
  std::vector<std::uint32_t> filled_;
  std::size_t used_ = 0;
};

// Ids by content for one message's table: open addressing over the table's own texts, so a
// text looked up by content costs no allocation.
class ContentIds {
 public:
  ContentIds() : slots_(kStart) {}
  static std::uint64_t hash(std::string_view text) { return std::hash<std::string_view>{}(text); }
  // The id of the table's text equal to `text`, or kNoText.
  std::uint16_t find(std::string_view text, std::uint64_t h, const std::vector<std::string_view>& table) const {
    for (std::size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      if (s.id == wire::kNoText) return wire::kNoText;
      if (s.hash == h && table[s.id] == text) return s.id;
    }
  }
  void add(std::uint64_t h, std::uint16_t id) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    std::size_t i = h & (slots_.size() - 1);
    while (slots_[i].id != wire::kNoText) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = Slot{h, id};
    filled_.push_back(static_cast<std::uint32_t>(i));
    ++used_;
  }
  void clear() {
    if (slots_.size() > 4 * kStart) {
      slots_.assign(kStart, Slot{});
    } else {
      for (std::uint32_t i : filled_) slots_[i] = Slot{};
    }
    filled_.clear();
    used_ = 0;
  }
  // Only the table's first `n` texts stay (a rollback).
  void keep_first(std::size_t n, const std::vector<std::string_view>& table) {
    clear();
    for (std::size_t id = 0; id < n; ++id) add(hash(table[id]), static_cast<std::uint16_t>(id));
  }

 private:
  static constexpr std::size_t kStart = 1024;
  struct Slot {
    std::uint64_t hash = 0;
    std::uint16_t id = wire::kNoText;
  };
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    filled_.clear();
    used_ = 0;
    for (const Slot& s : old) {
      if (s.id != wire::kNoText) add(s.hash, s.id);
    }
  }
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> filled_;
  std::size_t used_ = 0;
};

// One type-1 message being planned: its string table, the ids of the texts in walk order
// (a row's template texts, then per field its id, name and text), its rows with where each
// row's ids begin and its error's id. Kept from batch to batch by the encoder.
struct FramesPlan {
  ContentIds index;
  std::vector<std::string_view> table;
  std::vector<std::uint16_t> ids;
  struct Row {
    std::uint32_t ids_at = 0;
    std::uint32_t fields = 0;  // how many of the row's fields it carries
    std::uint16_t error = wire::kNoText;
  };
  std::vector<Row> rows;
  std::size_t row_begin = 0;
  std::size_t table_bytes = 0;
  StorageIds by_storage;
  // Texts of the previous row in walk order: rows of one template repeat them, in copies too.
  std::vector<std::pair<const std::string*, std::uint16_t>> prev, cur;
  // The last row planned whole of each template (by where its id is stored): a row with the
  // same stored texts has the same ids, so it takes that row's (its error aside).
  struct Seen {
    const FrameRow* row = nullptr;
    std::uint32_t ids_at = 0;
  };
  static constexpr std::size_t kSeen = 64;
  std::array<Seen, kSeen> seen{};
  bool cur_is_prev = false;
  std::size_t rows_bytes = 0;  // the planned rows' part of the message

  static std::size_t seen_slot(const FrameRow& row) {
    const auto h = (reinterpret_cast<std::uintptr_t>(row.tpl_id.storage()) >> 3) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 58);
  }
  void reset(std::size_t first_row) {
    index.clear();
    table.clear();
    ids.clear();
    rows.clear();
    row_begin = first_row;
    table_bytes = 0;
    by_storage.clear();
    prev.clear();
    cur.clear();
    seen.fill(Seen{});
    cur_is_prev = false;
    rows_bytes = 0;
  }
};

constexpr std::size_t kRowHead = wire::row_head.size() + wire::row_fields_section.size();
constexpr std::size_t kTextEntry = wire::text_entry_section.size();

std::size_t row_bytes(const FrameRow& row, std::size_t fields, bool without_texts) {
  std::size_t size = kRowHead + fields * wire::field_section.size();
  if (!row.bytes.empty()) size += wire::row_bytes_section.size() + row.bytes.size();
  if (!without_texts)
    for (std::size_t i = 0; i < fields; ++i) size += row.fields[i].text ? wire::field_text_section.size() : 0;
  return size;
}

std::string_view cut_text(std::string_view s) { return s.substr(0, utf8_cut(s, kMaxTextBytes)); }

// Interns one text met neither as the previous row's text at this place; false when the
// table is full.
[[gnu::noinline]] bool intern_new(FramesPlan& p, const std::string& stored) {
  std::uint16_t id;
  const std::size_t k = p.cur.size();
  if (const std::uint16_t* known = p.by_storage.find(&stored)) {
    id = *known;
  } else if (const std::string_view text = cut_text(stored); k < p.prev.size() && cut_text(*p.prev[k].first) == text) {
    id = p.prev[k].second;
  } else {
    const std::uint64_t h = ContentIds::hash(text);
    if (const std::uint16_t known = p.index.find(text, h, p.table); known != wire::kNoText) {
      id = known;
    } else {
      if (p.table.size() >= kMaxTableTexts) return false;
      id = static_cast<std::uint16_t>(p.table.size());
      p.table.push_back(text);
      p.table_bytes += kTextEntry + text.size();
      p.index.add(h, id);
    }
    p.by_storage.add(&stored, id);
  }
  p.ids.push_back(id);
  p.cur.emplace_back(&stored, id);
  return true;
}

// Where the text is stored decides first: the template's strings lie far apart in memory, and
// rows of one template come one after the other.
inline bool intern(FramesPlan& p, const std::string& stored) {
  const std::size_t k = p.cur.size();
  if (k < p.prev.size() && p.prev[k].first == &stored) [[likely]] {
    const std::uint16_t id = p.prev[k].second;
    p.ids.push_back(id);
    p.cur.emplace_back(&stored, id);
    return true;
  }
  return intern_new(p, stored);
}

void rollback(FramesPlan& p, std::size_t table_mark, std::size_t ids_mark) {
  if (p.table.size() > table_mark) {
    p.by_storage.clear();  // they may hold ids that go now
    for (std::size_t j = table_mark; j < p.table.size(); ++j) p.table_bytes -= kTextEntry + p.table[j].size();
    p.index.keep_first(table_mark, p.table);
    p.table.resize(table_mark);
  }
  p.ids.resize(ids_mark);
}

// The same stored template and field texts, and no field text of their own (the error is
// planned apart).
bool same_texts(const FrameRow& a, const FrameRow& b) {
  const std::size_t n = a.fields.size();
  if (!a.tpl_id.same_storage(b.tpl_id) || !a.tpl_name.same_storage(b.tpl_name) || !a.color.same_storage(b.color) ||
      n != b.fields.size() || n > kMaxRowFields)
    return false;
  bool same = true;  // one branch for the row: its fields almost always agree
  const FrameField* x = a.fields.data();
  const FrameField* y = b.fields.data();
  for (std::size_t i = 0; i < n; ++i)
    same &= !x[i].text & !y[i].text & x[i].id.same_storage(y[i].id) & x[i].name.same_storage(y[i].name);
  return same;
}

// The row's error text as an id of the table, apart from the walk-order ids.
bool intern_error(FramesPlan& p, const FrameRow& row, FramesPlan::Row& planned) {
  if (!row.error) return true;
  if (!intern(p, *row.error)) return false;
  planned.error = p.ids.back();
  p.ids.pop_back();
  return true;
}

// Plans a row; returns how many of its fields fit (SIZE_MAX when not even the row's own
// texts fit).
std::size_t plan_row(FramesPlan& p, const FrameRow& row, FramesPlan::Row& planned) {
  p.cur_is_prev = false;
  const FramesPlan::Seen& seen = p.seen[FramesPlan::seen_slot(row)];
  if (seen.row && same_texts(*seen.row, row)) {
    // Each text would be found where that row's was: the same ids, written once.
    planned.ids_at = seen.ids_at;
    p.cur_is_prev = true;
    if (!intern_error(p, row, planned)) return SIZE_MAX;
    return row.fields.size();
  }
  planned.ids_at = static_cast<std::uint32_t>(p.ids.size());
  p.cur.clear();
  if (!intern(p, row.tpl_id) || !intern(p, row.tpl_name) || !intern(p, row.color)) return SIZE_MAX;
  if (!intern_error(p, row, planned)) return SIZE_MAX;
  const std::size_t limit = std::min(row.fields.size(), kMaxRowFields);
  for (std::size_t i = 0; i < limit; ++i) {
    const FrameField& f = row.fields[i];
    const std::size_t ids_mark = p.ids.size();
    const std::size_t table_mark = p.table.size();
    const std::size_t cur_mark = p.cur.size();
    if (!intern(p, f.id) || !intern(p, f.name) || (f.text && !intern(p, *f.text))) {
      rollback(p, table_mark, ids_mark);
      p.cur.resize(cur_mark);
      return i;
    }
  }
  return limit;
}

MessageBuffer write_frames(const FrameBatch& batch, const FramesPlan& p, BufferPool* pool) {
  Writer w(wire::frames_head.size() + p.table_bytes + wire::rows_section.size() + p.rows_bytes, pool);
  std::uint8_t* head = w.section(wire::frames_head);
  wire::put(head, wire::frames::kind, kind_byte(wire::Kind::Frames));
  wire::put(head, wire::frames::emit_ts, batch.emit_ts);
  wire::put(head, wire::frames::total, batch.total);
  wire::put(head, wire::frames::errors, batch.errors);
  wire::put(head, wire::frames::dropped, batch.dropped);
  wire::put(head, wire::frames::text_count, static_cast<std::uint16_t>(p.table.size()));
  for (std::string_view t : p.table) {
    wire::put(w.section(wire::text_entry_section), wire::text_entry::length, static_cast<std::uint16_t>(t.size()));
    w.raw(t.data(), t.size());
  }
  wire::put(w.section(wire::rows_section), wire::rows::row_count, static_cast<std::uint32_t>(p.rows.size()));
  // The rows through a local pointer and local copies of what they read: a byte store may
  // alias anything, so members would be read again after every store.
  std::uint8_t* o = w.rest();
  const FrameRow* rows = batch.rows.data() + p.row_begin;
  const FramesPlan::Row* planned = p.rows.data();
  const std::size_t row_count = p.rows.size();
  const std::uint16_t* ids = p.ids.data();
  for (std::size_t r = 0; r < row_count; ++r) {
    const FrameRow& row = rows[r];
    const FramesPlan::Row plan = planned[r];
    const std::uint16_t* id = ids + plan.ids_at;
    const std::uint8_t* bytes = row.bytes.data();
    const std::size_t byte_count = row.bytes.size();
    const FrameField* field = row.fields.data();
    wire::put(o, wire::row::tpl_id, id[0]);
    wire::put(o, wire::row::tpl_name, id[1]);
    wire::put(o, wire::row::color, id[2]);
    id += 3;
    wire::put(o, wire::row::ts_ms, row.ts_ms);
    wire::put(o, wire::row::seq, row.seq);
    wire::put(o, wire::row::len, row.len);
    wire::put(o, wire::row::valid, row.valid ? 1 : 0);
    wire::put(o, wire::row::error, plan.error);
    wire::put(o, wire::row::has_bytes, byte_count ? 1 : 0);
    o += wire::row_head.size();
    if (byte_count) {
      wire::put(o, wire::row_bytes::byte_count, static_cast<std::uint32_t>(byte_count));
      o += wire::row_bytes_section.size();
      copy_frame_bytes(o, bytes, byte_count);
      o += byte_count;
    }
    wire::put(o, wire::row_fields::field_count, static_cast<std::uint16_t>(plan.fields));
    o += wire::row_fields_section.size();
    for (std::size_t i = 0; i < plan.fields; ++i) {
      const double raw = field[i].raw;
      const double value = field[i].value;
      const bool has_text = static_cast<bool>(field[i].text);
      wire::put(o, wire::field::id, id[0]);
      wire::put(o, wire::field::name, id[1]);
      id += 2;
      wire::put(o, wire::field::raw, raw);
      wire::put(o, wire::field::value, value);
      wire::put(o, wire::field::has_text, has_text ? 1 : 0);
      o += wire::field_section.size();
      if (has_text) {
        wire::put(o, wire::field_text::text, *id++);
        o += wire::field_text_section.size();
      }
    }
  }
  return w.take_filled_to(o);
}

}  // namespace

MessageBuffer encode_rx_message(std::uint64_t ts_first, std::uint64_t ts_last, std::uint64_t emit_ts,
                                std::span<const std::uint8_t> bytes, BufferPool* pool) {
  Writer w(wire::rx_head.size() + bytes.size(), pool);
  std::uint8_t* head = w.section(wire::rx_head);
  wire::put(head, wire::rx::kind, kind_byte(wire::Kind::Rx));
  wire::put(head, wire::rx::ts_first, ts_first);
  wire::put(head, wire::rx::ts_last, ts_last);
  wire::put(head, wire::rx::emit_ts, emit_ts);
  wire::put(head, wire::rx::byte_count, static_cast<std::uint32_t>(bytes.size()));
  w.raw(bytes.data(), bytes.size());
  return w.take();
}

MessageBuffer encode_tx_message(std::uint64_t ts, std::span<const std::uint8_t> bytes, BufferPool* pool) {
  Writer w(wire::tx_head.size() + bytes.size(), pool);
  std::uint8_t* head = w.section(wire::tx_head);
  wire::put(head, wire::tx::kind, kind_byte(wire::Kind::Tx));
  wire::put(head, wire::tx::ts, ts);
  wire::put(head, wire::tx::byte_count, static_cast<std::uint32_t>(bytes.size()));
  w.raw(bytes.data(), bytes.size());
  return w.take();
}

void ChannelTotals::count(const FrameBatch& batch) {
  total = batch.total;
  errors = batch.errors;
  dropped = batch.dropped;
  for (const FrameRow& row : batch.rows) {
    if (last_ >= templates.size() || templates[last_].id != row.tpl_id.view()) {
      const std::string_view id = cut_text(row.tpl_id.view());
      auto it = std::find_if(templates.begin(), templates.end(), [&](const Template& t) { return t.id == id; });
      if (it == templates.end()) {
        if (templates.size() == kMaxTableTexts) continue;  // more than the layout's count can name
        templates.push_back(Template{std::string(id), 0, 0});
        it = templates.end() - 1;
      }
      last_ = static_cast<std::size_t>(it - templates.begin());
    }
    ++(row.valid ? templates[last_].ok : templates[last_].err);
  }
}

MessageBuffer encode_totals_message(const ChannelTotals& t, BufferPool* pool) {
  std::size_t size = wire::totals_head.size();
  for (const auto& tpl : t.templates)
    size += wire::totals_tpl_section.size() + wire::text_entry_section.size() + tpl.id.size();
  Writer w(size, pool);
  std::uint8_t* head = w.section(wire::totals_head);
  wire::put(head, wire::totals::kind, kind_byte(wire::Kind::Totals));
  wire::put(head, wire::totals::registration, t.registration);
  wire::put(head, wire::totals::total, t.total);
  wire::put(head, wire::totals::errors, t.errors);
  wire::put(head, wire::totals::dropped, t.dropped);
  wire::put(head, wire::totals::rx_bytes, t.rx_bytes);
  wire::put(head, wire::totals::tx_bytes, t.tx_bytes);
  wire::put(head, wire::totals::tpl_count, static_cast<std::uint16_t>(t.templates.size()));
  for (const auto& tpl : t.templates) {
    std::uint8_t* counts = w.section(wire::totals_tpl_section);
    wire::put(counts, wire::totals_tpl::ok, tpl.ok);
    wire::put(counts, wire::totals_tpl::err, tpl.err);
    wire::put(w.section(wire::text_entry_section), wire::text_entry::length, static_cast<std::uint16_t>(tpl.id.size()));
    w.raw(tpl.id.data(), tpl.id.size());
  }
  return w.take();
}

struct FramesEncoder::Plan : FramesPlan {};

FramesEncoder::FramesEncoder(std::shared_ptr<BufferPool> pool)
    : plan_(std::make_unique<Plan>()), pool_(std::move(pool)) {}
FramesEncoder::~FramesEncoder() = default;

void FramesEncoder::encode(const FrameBatch& batch, std::vector<MessageBuffer>& out) {
  FramesPlan& p = *plan_;
  p.reset(0);
  // Kept for the next batches.
  p.rows.reserve(batch.rows.size());
  const std::size_t first_message = out.size();
  std::size_t r = 0;
  while (r < batch.rows.size()) {
    const FrameRow& row = batch.rows[r];
    const std::size_t table_mark = p.table.size();
    const std::size_t ids_mark = p.ids.size();
    FramesPlan::Row planned;
    const std::size_t fit = plan_row(p, row, planned);
    const bool whole = fit == std::min(row.fields.size(), kMaxRowFields);
    if (!whole && !p.rows.empty()) {
      // Continue in a fresh message with its own table.
      rollback(p, table_mark, ids_mark);
      out.push_back(write_frames(batch, p, pool_.get()));
      p.reset(r);
      continue;
    }
    const std::size_t fields = fit == SIZE_MAX ? 0 : fit;  // a fresh table always holds a row's own texts
    planned.fields = static_cast<std::uint32_t>(fields);
    p.rows.push_back(planned);
    p.rows_bytes += row_bytes(row, fields, p.cur_is_prev);
    if (!p.cur_is_prev) {
      p.prev.swap(p.cur);
      // Only a row without texts of its own can lend its ids (a failed frame's row would
      // push out its template's good rows, which come far more often).
      if (whole && !row.error && p.ids.size() - planned.ids_at == 3 + 2 * fields)
        p.seen[FramesPlan::seen_slot(row)] = {&row, planned.ids_at};
    }
    ++r;
  }
  if (!p.rows.empty() || out.size() == first_message) out.push_back(write_frames(batch, p, pool_.get()));
}

std::vector<MessageBuffer> encode_frames_messages(const FrameBatch& batch) {
  std::vector<MessageBuffer> out;
  FramesEncoder().encode(batch, out);
  return out;
}

std::string rx_json(std::uint64_t ts_first, std::uint64_t ts_last, std::uint64_t emit_ts,
                    std::span<const std::uint8_t> bytes) {
  std::string out = "{\"bytes\":\"";
  append_base64(out, bytes);
  out += "\",\"tsFirst\":" + std::to_string(ts_first) + ",\"tsLast\":" + std::to_string(ts_last) +
         ",\"emitTs\":" + std::to_string(emit_ts) + "}";
  return out;
}

std::string tx_json(std::uint64_t ts, std::span<const std::uint8_t> bytes) {
  std::string out = "{\"bytes\":\"";
  append_base64(out, bytes);
  out += "\",\"ts\":" + std::to_string(ts) + "}";
  return out;
}

}  // namespace velkor
