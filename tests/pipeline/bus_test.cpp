/*
 * Holds the messages sent to the page to golden bytes and checks how BinBus chooses, orders and
 * counts what it sends. Received bytes, sent bytes and frame batches go through the encoders to
 * the subscribed channel, or as JSON events to the app when there is no usable channel. The tests
 * record what arrives and decode it again with the same wire layout, which the golden file pins
 * separately. A staged bus encodes on other threads, so drain() has to come before its messages
 * are read.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "busevt/frame_json.hpp"

#include "busevt/bin_bus.hpp"
#include "busevt/bus_codec.hpp"
#include "pipeline/capture_support.hpp"

using namespace velkor;
using velkor::testing::decode_frames;
using velkor::testing::Decoded;
using velkor::testing::from_hex;
using velkor::testing::RecordingApp;
using velkor::testing::RecordingChannel;
using velkor::testing::to_hex;

namespace {

Json load_fixture() {
  std::ifstream in(std::string(VELKOR_SOURCE_DIR) + "/tests/fixtures/bus_messages.json");
  return Json::parse(in);
}

// Builds the batch a golden record describes. Counters and len are taken as recorded, not worked
// out from the rows or bytes, so a record can state them independently.
FrameBatch batch_from(const Json& rec) {
  FrameBatch b;
  for (const auto& r : rec["rows"]) {
    FrameRow row;
    row.tpl_id = r["tplId"].get<std::string>();
    row.tpl_name = r["tplName"].get<std::string>();
    row.color = r["color"].get<std::string>();
    row.ts_ms = r["tsMs"];
    row.seq = r["seq"];
    row.len = r["len"];
    row.valid = r["valid"];
    // Null leaves the optional unset, which is not the same as an empty error text; the fields'
    // text is treated alike.
    if (!r["error"].is_null()) row.error = r["error"].get<std::string>();
    row.bytes = from_hex(r["bytes"].get<std::string>());
    for (const auto& f : r["fields"]) {
      FrameField field{f["id"].get<std::string>(), f["name"].get<std::string>(), f["raw"], f["value"], std::nullopt};
      if (!f["text"].is_null()) field.text = f["text"].get<std::string>();
      row.fields.push_back(field);
    }
    b.rows.push_back(row);
  }
  b.total = rec["total"];
  b.errors = rec["errors"];
  b.dropped = rec["dropped"];
  b.emit_ts = rec["emitTs"];
  return b;
}

// [name, type, offset] of each field, as the golden file lists a section.
template <typename S>
Json layout_of(const S& section) {
  Json fields = Json::array();
  // The fields sit in a tuple of differing types. The comma fold visits them from left to right,
  // so the array keeps declaration order and a swap of two fields shows up as a difference.
  std::apply(
      [&](const auto&... f) {
        (fields.push_back(Json::array({f.name, wire::type_name<typename std::decay_t<decltype(f)>::type>(), f.at})),
         ...);
      },
      section.fields);
  return fields;
}

TEST(BusMessages, DeclaredLayoutIsTheGoldenOne) {
  const Json golden = load_fixture()["layout"];
  Json declared = Json::object();
  // Sections are keyed by name, so their order is free, but one that exists on only one side makes
  // the objects unequal.
  std::apply([&](const auto&... s) { ((declared[std::string(s.name)] = layout_of(s)), ...); }, wire::kSections);
  EXPECT_EQ(declared, golden);
}

TEST(BusMessages, MatchTheGoldenBytes) {
  const Json doc = load_fixture();
  // Keeps a shortened fixture from passing with little or nothing compared.
  ASSERT_GE(doc["cases"].size(), 5u);
  for (const auto& c : doc["cases"]) {
    const std::string name = c["name"];
    const std::string kind = c["kind"];
    const Json& rec = c["record"];
    std::vector<std::uint8_t> got;
    if (kind == "rx") {
      got = encode_rx_message(rec["tsFirst"], rec["tsLast"], rec["emitTs"], from_hex(rec["bytes"].get<std::string>()))
                .to_vector();
    } else if (kind == "tx") {
      got = encode_tx_message(rec["ts"], from_hex(rec["bytes"].get<std::string>())).to_vector();
    } else if (kind == "totals" || kind == "preview") {
      // A preview has the same body as the totals and differs in its first byte alone, so both
      // kinds are encoded by one path.
      ChannelTotals t;
      t.registration = rec["registration"];
      t.total = rec["total"];
      t.errors = rec["errors"];
      t.dropped = rec["dropped"];
      t.rx_bytes = rec["rxBytes"];
      t.tx_bytes = rec["txBytes"];
      for (const auto& tpl : rec["templates"])
        t.templates.push_back({tpl["id"].get<std::string>(), tpl["ok"], tpl["err"]});
      got = encode_totals_message(t).to_vector();
      if (kind == "preview") got[0] = kChannelPreviewMark;  // the shell's outbox writes it over a summary's
    } else if (kind == "gap") {
      got = {kChannelGapMark};  // the shell's outbox writes it
    } else {
      // Any kind not named above is taken to be a frame batch.
      auto msgs = encode_frames_messages(batch_from(rec));
      // The golden file holds one message per case, so a batch that got split could not be
      // compared with it.
      ASSERT_EQ(msgs.size(), 1u) << name;
      got = msgs[0].to_vector();
    }
    EXPECT_EQ(to_hex(got), c["hex"].get<std::string>()) << name;
  }
}

// The staged bus encodes on two workers that take turns: every chunk's received bytes, then its
// frames, and sent bytes from another thread, still reach the channel in publication order.
TEST(BusMessages, StagedDeliveryKeepsThePublicationOrder) {
  // Staged delivery is the mode in which encoding happens away from the publishing thread, and so
  // the one where order could be lost.
  BinBus bus(BinBus::Delivery::Staged);
  auto channel = std::make_shared<RecordingChannel>();
  bus.subscribe(channel);
  NullApp app;
  constexpr int kChunks = 400;
  // Two bytes, low one first, keep all 400 chunks distinct: chunk 300 is 2C 01. A single byte
  // would repeat after 256 chunks and could hide a mix-up.
  auto chunk_bytes = [](int c) {
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8)};
  };
  for (int c = 0; c < kChunks; ++c) {
    FrameBatch frames;
    frames.total = static_cast<std::uint64_t>(c);
    // Chunks carry 0, 1 or 2 rows in turn; the reading loop expects no frames message at all for a
    // chunk without rows.
    for (int r = 0; r < c % 3; ++r) {
      FrameRow row;
      row.tpl_id = "t";
      row.tpl_name = "T";
      row.color = "#fff";
      row.seq = static_cast<std::uint64_t>(c);
      row.fields.push_back(FrameField{"f", "F", double(c), double(r), std::nullopt});
      frames.rows.push_back(std::move(row));
    }
    bus.publish_chunk(app, static_cast<std::uint64_t>(c), chunk_bytes(c), frames);
    if (c % 7 == 0) bus.emit_tx(app, static_cast<std::uint64_t>(c), chunk_bytes(c));
  }
  // Waits for the encoding to finish; the recorded messages are copied right after.
  bus.drain();
  const auto msgs = channel->messages();
  std::size_t i = 0;
  // Replays the publishing pattern against the recording. Chunk 0 has no rows and a send, giving
  // two messages; chunk 7 has one row and a send, giving received bytes, frames and sent bytes in
  // that order.
  for (int c = 0; c < kChunks && i < msgs.size(); ++c) {
    ASSERT_EQ(velkor::testing::rx_payload(msgs[i++]), chunk_bytes(c)) << "chunk " << c;
    if (c % 3) {
      ASSERT_LT(i, msgs.size());
      const Decoded d = decode_frames(msgs[i++]);
      // Must stop on a mismatch, because the next check indexes the first row.
      ASSERT_EQ(d.rows.size(), static_cast<std::size_t>(c % 3)) << "chunk " << c;
      EXPECT_EQ(d.rows[0].seq, static_cast<std::uint64_t>(c));
      EXPECT_EQ(d.total, static_cast<std::uint64_t>(c));
    }
    if (c % 7 == 0) {
      ASSERT_LT(i, msgs.size());
      const auto& tx = msgs[i++];
      ASSERT_EQ(tx[0], static_cast<std::uint8_t>(wire::Kind::Tx)) << "chunk " << c;
      EXPECT_EQ(std::vector<std::uint8_t>(tx.begin() + wire::tx_head.size(), tx.end()), chunk_bytes(c));
    }
  }
  // A message beyond those the pattern accounts for leaves the index short of the end.
  EXPECT_EQ(i, msgs.size());
}

// Text lengths are 16-bit on the wire, so a text above 65,535 bytes has to be shortened, and a cut
// inside a character would leave invalid UTF-8.
TEST(BusMessages, LongTextIsCutAtACodePointBoundary) {
  FrameBatch b;
  FrameRow row;
  row.tpl_id = "t";
  row.tpl_name = "n";
  row.color = "c";
  // 'x' then three-byte characters: byte 65,535 falls inside a character.
  std::string text = "x";
  while (text.size() < 70000) text += "\xE4\xB8\xAD";  // 中
  row.fields.push_back(FrameField{"f", "name", 0, 0, text});
  b.rows.push_back(row);
  auto msgs = encode_frames_messages(b);
  ASSERT_EQ(msgs.size(), 1u);
  Decoded d = decode_frames(msgs[0]);
  const std::string& got = *d.rows.at(0).fields.at(0).text;
  EXPECT_EQ(got.size(), 65533u);  // 1 + 3 * 21844: the next character would pass 65,535
  EXPECT_EQ(got, text.substr(0, 65533));
}

// The result is the number of bytes to keep. For "a" plus a two-byte character, limit 2 would
// split the character and gives 1, while limit 3 keeps all. A four-byte character under limit 3
// leaves 0, and a limit beyond the end gives the text's own length.
TEST(BusMessages, UtfCutTable) {
  struct {
    std::string text;
    std::size_t limit, want;
  } cases[] = {
      {"abc", 5, 3}, {"abc", 2, 2}, {"a\xC3\xA9", 2, 1}, {"a\xC3\xA9", 3, 3}, {"\xF0\x9F\x98\x80z", 3, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_cut(c.text, c.limit), c.want) << c.text << " " << c.limit;
}

TEST(BusMessages, AFullStringTableContinuesInAnotherMessage) {
  FrameBatch b;
  b.total = 77;
  b.errors = 5;
  b.dropped = 9;
  b.emit_ts = 123;
  // 6,000 rows with 12 new texts each (template texts shared): 72,000 texts, more than one
  // table holds.
  for (int i = 0; i < 6000; ++i) {
    FrameRow row;
    row.tpl_id = "t";
    row.tpl_name = "T";
    row.color = "#fff";
    row.seq = static_cast<std::uint64_t>(i);
    for (int j = 0; j < 6; ++j) {
      row.fields.push_back(FrameField{"id" + std::to_string(i) + "." + std::to_string(j),
                                      "nm" + std::to_string(i) + "." + std::to_string(j), double(j), double(i),
                                      std::nullopt});
    }
    b.rows.push_back(row);
  }
  auto msgs = encode_frames_messages(b);
  // With the three shared template texts there are 72,003 distinct texts against 65,535 places, so
  // a single message cannot hold them.
  ASSERT_GE(msgs.size(), 2u);
  // Runs on across the messages, so a row lost, repeated or reordered at a split breaks the
  // sequence.
  std::uint64_t next_seq = 0;
  for (const auto& m : msgs) {
    Decoded d = decode_frames(m);
    EXPECT_LE(d.table.size(), 65535u);
    // The batch's counter is repeated in the continuation and not divided between the messages.
    EXPECT_EQ(d.total, 77u);
    for (const auto& row : d.rows) {
      EXPECT_EQ(row.seq, next_seq++);
      ASSERT_EQ(row.fields.size(), 6u);
      // The name can only come out right if the row's text references fit the table of its own
      // message.
      EXPECT_EQ(row.fields[5].name, "nm" + std::to_string(row.seq) + ".5");
    }
  }
  EXPECT_EQ(next_seq, 6000u);
}

// Each row needs 80,003 distinct texts, which no table can hold, so splitting between rows does
// not help and the row itself loses its last fields.
TEST(BusMessages, ARowWithMoreTextsThanATableKeepsTheFieldsThatFit) {
  FrameBatch b;
  FrameRow row;
  row.tpl_id = "t";
  row.tpl_name = "T";
  row.color = "c";
  for (int j = 0; j < 40000; ++j) {
    row.fields.push_back(FrameField{"f#" + std::to_string(j), "ch" + std::to_string(j), 1, 2, std::nullopt});
  }
  b.rows.push_back(row);
  b.rows.push_back(row);
  auto msgs = encode_frames_messages(b);
  // The second row gets a message of its own although its texts repeat the first row's.
  ASSERT_EQ(msgs.size(), 2u);
  for (const auto& m : msgs) {
    Decoded d = decode_frames(m);
    ASSERT_EQ(d.rows.size(), 1u);
    // Three places go to the template's id, name and color, and each field takes two: (65,535 - 3)
    // / 2 = 32,766 fields, which fills the table exactly.
    EXPECT_EQ(d.rows[0].fields.size(), (65535u - 3) / 2);
  }
}

TEST(BusMessages, FallbackJsonForms) {
  // Tied to the content of the fourth golden case; the expected values below are those of its
  // first row.
  FrameBatch b = batch_from(load_fixture()["cases"][3]["record"]);
  Json j = Json::parse(frame_batch_json(b));
  EXPECT_EQ(j["rows"][0]["bytes"], "qlUBAgMA");
  // Compared as written text, because as numbers 513 and 513.0 would be equal and the lost
  // fraction part would go unseen.
  EXPECT_EQ(j["rows"][0]["fields"][0]["raw"].dump(), "513.0");
  EXPECT_EQ(j["rows"][0]["fields"][0]["value"].dump(), "51.300000000000004");
  EXPECT_TRUE(j["rows"][0]["error"].is_null());
  EXPECT_TRUE(j["rows"][0]["fields"][0]["text"].is_null());
  EXPECT_EQ(j["emitTs"], 1700000000130u);
  // JSON has no way to write NaN, so the value has to become null for the text to stay parseable.
  b.rows[0].fields[0].raw = std::nan("");
  EXPECT_TRUE(Json::parse(frame_batch_json(b))["rows"][0]["fields"][0]["raw"].is_null());

  const std::vector<std::uint8_t> bytes{0xAA, 0x55, 0x00, 0xFF, 0x10};
  // Whole strings are compared, which also fixes the member order and the base64 padding: five
  // bytes make eight characters, the last one "=".
  EXPECT_EQ(rx_json(1, 2, 3, bytes), R"({"bytes":"qlUA/xA=","tsFirst":1,"tsLast":2,"emitTs":3})");
  EXPECT_EQ(tx_json(9, {}), R"({"bytes":"","ts":9})");
}

TEST(BinBus, JsonBeforeSubscribeAndBinaryAfter) {
  auto app = std::make_shared<RecordingApp>();
  BinBus bus;
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  FrameBatch batch;
  batch.rows.push_back(FrameRow{"t", "T", "c", 5, 0, 3, true, std::nullopt, {}, bytes});

  // No channel is subscribed yet, so these three calls have to reach the app as named events.
  bus.emit_rx(*app, 10, 10, bytes);
  bus.emit_tx(*app, 11, bytes);
  bus.emit_frames(*app, batch);
  auto ev = app->events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].name, "serial:rx");
  EXPECT_EQ(ev[0].payload["bytes"], "AQID");
  EXPECT_EQ(ev[0].payload["tsFirst"], 10);
  EXPECT_EQ(ev[1].name, "serial:tx");
  EXPECT_EQ(ev[1].payload["ts"], 11);
  EXPECT_EQ(ev[2].name, "parser:frames");
  EXPECT_EQ(ev[2].payload["rows"].size(), 1u);

  auto ch = std::make_shared<RecordingChannel>();
  bus.subscribe(ch);
  // Emptied so that any event found later was sent after the subscription.
  app->clear();
  bus.emit_rx(*app, 10, 10, bytes);
  bus.emit_tx(*app, 11, bytes);
  bus.emit_frames(*app, batch);
  EXPECT_TRUE(app->events().empty());
  auto msgs = ch->messages();
  // The totals that a bus also hands to its channel are not part of this recording, so exactly the
  // three emitted items are counted.
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(velkor::testing::rx_payload(msgs[0]), bytes);
  EXPECT_EQ(msgs[1][wire::tx::kind.at], static_cast<std::uint8_t>(wire::Kind::Tx));
  EXPECT_EQ(msgs[1].size(), wire::tx_head.size() + bytes.size());
  EXPECT_EQ(velkor::testing::decode_frames(msgs[2]).rows.size(), 1u);
}

// There is one channel at a time: after the second subscription the first receives nothing more
// and keeps its single message.
TEST(BinBus, ASecondSubscribeTakesOver) {
  auto app = std::make_shared<RecordingApp>();
  BinBus bus;
  auto first = std::make_shared<RecordingChannel>();
  auto second = std::make_shared<RecordingChannel>();
  bus.subscribe(first);
  bus.emit_tx(*app, 1, std::vector<std::uint8_t>{1});
  bus.subscribe(second);
  bus.emit_tx(*app, 2, std::vector<std::uint8_t>{2});
  EXPECT_EQ(first->messages().size(), 1u);
  ASSERT_EQ(second->messages().size(), 1u);
  // The payload is one byte and stands last in the message.
  EXPECT_EQ(second->messages()[0].back(), 2);
  EXPECT_EQ(first.use_count(), 1);  // the bus let go of the first channel
}

TEST(BinBus, BrokenLockSendsJsonAndIgnoresSubscribe) {
  auto app = std::make_shared<RecordingApp>();
  BinBus bus;
  auto ch = std::make_shared<RecordingChannel>();
  // Subscribed while the bus still works, so the check below shows that a broken bus bypasses even
  // a channel it already has.
  bus.subscribe(ch);
  bus.mark_broken_for_test();
  auto late = std::make_shared<RecordingChannel>();
  bus.subscribe(late);
  bus.emit_rx(*app, 1, 1, std::vector<std::uint8_t>{7});
  EXPECT_TRUE(ch->messages().empty());
  EXPECT_TRUE(late->messages().empty());
  // Only the test still owns the late channel, so the ignored subscription kept no reference to
  // it.
  EXPECT_EQ(late.use_count(), 1);
  ASSERT_EQ(app->events().size(), 1u);
  EXPECT_EQ(app->events()[0].name, "serial:rx");
}

TEST(BinBus, SentBytesGoToThePipelinesBus) {
  velkor::testing::CaptureApp w;
  auto ch = std::make_shared<RecordingChannel>();
  w.bus->subscribe(ch);
  // Reports through the capture, while the channel was subscribed on the bus directly, so a
  // message arrives only if both use the same bus.
  report_sent(*w.capture, w.app, std::vector<std::uint8_t>{0x41});
  ASSERT_EQ(ch->messages().size(), 1u);
  EXPECT_EQ(ch->messages()[0].size(), wire::tx_head.size() + 1);
}

}  // namespace

namespace {
// Keeps every message and every summary, in the order they were handed over.
class SummaryChannel final : public Channel {
 public:
  // Locked because a staged bus calls from its worker threads. Messages and summaries go into one
  // log, which is what lets the test check which follows which.
  bool send(MessageBuffer message) override {
    std::lock_guard l(m_);
    log_.push_back(message.to_vector());
    return true;
  }
  bool send_summary(MessageBuffer message, bool first) override {
    std::lock_guard l(m_);
    log_.push_back(message.to_vector());
    // Indexed by summary, not by log position: the first flag belongs to the first summary.
    firsts_.push_back(first);
    return true;
  }
  // Returns a copy made under the lock, so the caller can walk it while sending goes on.
  std::vector<std::vector<std::uint8_t>> log() {
    std::lock_guard l(m_);
    return log_;
  }
  std::vector<bool> firsts() {
    std::lock_guard l(m_);
    return firsts_;
  }

 private:
  std::mutex m_;
  std::vector<std::vector<std::uint8_t>> log_;
  std::vector<bool> firsts_;
};

// The totals a test compares as one value; the dropped counter of the message is not among them.
struct ReadTotals {
  std::uint64_t registration, total, errors, rx, tx;
  std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> tpl;
  bool operator==(const ReadTotals&) const = default;
};

// Decodes a totals message front to back: the head, then for each template its counters, a text
// length and the id's bytes. The reader moves on with every section taken, so these calls must
// stay in this order.
ReadTotals read_totals(const std::vector<std::uint8_t>& m) {
  velkor::testing::WireReader r(m);
  const std::uint8_t* h = r.section(wire::totals_head);
  EXPECT_EQ(wire::get(h, wire::totals::kind), static_cast<std::uint8_t>(wire::Kind::Totals));
  ReadTotals t{wire::get(h, wire::totals::registration), wire::get(h, wire::totals::total),
               wire::get(h, wire::totals::errors),       wire::get(h, wire::totals::rx_bytes),
               wire::get(h, wire::totals::tx_bytes),     {}};
  for (int i = wire::get(h, wire::totals::tpl_count); i > 0; --i) {
    const std::uint8_t* c = r.section(wire::totals_tpl_section);
    const std::uint16_t n = wire::get(r.section(wire::text_entry_section), wire::text_entry::length);
    // The id is not zero-terminated in the message, so the string is built with its length.
    const auto* id = reinterpret_cast<const char*>(r.take(n));
    t.tpl.emplace_back(std::string(id, n), wire::get(c, wire::totals_tpl::ok), wire::get(c, wire::totals_tpl::err));
  }
  // Bytes left over would mean that the template count and the content disagree.
  EXPECT_TRUE(r.at_end());
  return t;
}
}  // namespace

// Each item on the channel is followed by the registration's totals: what was sent on it so
// far, so a page can tell what it missed; a new registration starts from nothing but keeps the
// parser's counters.
TEST(BusMessages, TotalsFollowWhatTheyCountPerRegistration) {
  for (const auto delivery : {BinBus::Delivery::Inline, BinBus::Delivery::Staged}) {
    BinBus bus(delivery);
    NullApp app;
    auto first = std::make_shared<SummaryChannel>();
    // Subscribing alone already produces a summary, the all-zero one checked first below.
    bus.subscribe(first);
    auto row = [](const char* tpl, bool valid) {
      FrameRow r;
      r.tpl_id = tpl;
      r.tpl_name = "T";
      r.color = "#fff";
      r.valid = valid;
      return r;
    };
    for (int c = 0; c < 3; ++c) {
      FrameBatch frames;
      frames.rows = {row("a", true), row("b", c != 1), row("a", true)};
      // The parser's counters are running values: the batches say 3, 6 and 9, and the bus is
      // expected to pass on the latest, not their sum.
      frames.total = 3 * (c + 1);
      frames.errors = 1;
      bus.publish_chunk(app, 1, std::vector<std::uint8_t>(10, 0), frames);
    }
    bus.emit_tx(app, 1, std::vector<std::uint8_t>(4, 0));
    bus.drain();
    const auto log = first->log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(read_totals(log.front()), (ReadTotals{1, 0, 0, 0, 0, {}}));
    EXPECT_EQ(first->firsts().front(), true);
    // Three batches with two valid "a" rows give 6. "b" is invalid in the middle batch only,
    // giving 2 and 1. Received bytes are 3 * 10, and sent bytes are 4.
    EXPECT_EQ(read_totals(log.back()), (ReadTotals{1, 9, 1, 30, 4, {{"a", 6, 0}, {"b", 2, 1}}}));
    // after every rx, frames or tx message, the totals of everything up to it
    for (std::size_t i = 1; i < log.size(); ++i) {
      // Both sides must agree, so totals may neither be missing after an item nor come twice in a
      // row. The staged bus is the exception: no totals may stand right after received bytes,
      // since the frames of the same chunk come next and the totals follow those.
      EXPECT_EQ(
          log[i][0] == static_cast<std::uint8_t>(wire::Kind::Totals),
          log[i - 1][0] != static_cast<std::uint8_t>(wire::Kind::Totals) &&
              !(delivery == BinBus::Delivery::Staged && log[i - 1][0] == static_cast<std::uint8_t>(wire::Kind::Rx)))
          << i;
    }

    auto second = std::make_shared<SummaryChannel>();
    bus.subscribe(second);
    // The second registration has number 2 and its byte and template counts start empty, while
    // total 9 and errors 1 carry over from the parser.
    EXPECT_EQ(read_totals(second->log().at(0)), (ReadTotals{2, 9, 1, 0, 0, {}}));
  }
}
