#include <gtest/gtest.h>

#include <random>

#include "busevt/bus_codec.hpp"

using namespace velkor;

namespace {

// A batch whose texts are lent from a few shared strings (some with equal contents), as the
// engine's rows are, against the same batch with every text its own copy: the messages are the
// same bytes, whether the table holds them all or has to continue in another message.
TEST(BusMessages, SharedTextsEncodeAsCopies) {
  std::mt19937 rng(5);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> pool = {"t1", "T one", "#fff", "a", "b", "a", "名字", "", "t1", "x", "y", "#fff"};
  auto lent = [&] { return Text::borrow(pool[static_cast<std::size_t>(pick(static_cast<int>(pool.size())))]); };
  // One encoder kept over every round, as the bus stage keeps it, its messages written into
  // storage that earlier messages gave back.
  FramesEncoder reused(BufferPool::create());
  std::vector<MessageBuffer> reused_out;
  for (int round = 0; round < 40; ++round) {
    FrameBatch shared;
    shared.total = 9;
    shared.emit_ts = 3;
    const bool big = round % 10 == 9;  // past one table: unique field texts
    const int rows = big ? 9000 : 1 + pick(60);
    FrameRow proto;
    for (int i = 0; i < rows; ++i) {
      if (i == 0 || pick(3) == 0) {
        proto = FrameRow{};
        proto.tpl_id = lent();
        proto.tpl_name = lent();
        proto.color = pick(4) ? lent() : Text("#fff");
        for (int j = 0, n = pick(5); j < n; ++j)
          proto.fields.push_back(FrameField{lent(), lent(), double(j), 0.5, std::nullopt});
      }
      if (!proto.fields.empty() && pick(4) == 0) {  // one text lent from elsewhere, the rest kept
        FrameField& f = proto.fields[static_cast<std::size_t>(pick(static_cast<int>(proto.fields.size())))];
        (pick(2) ? f.id : f.name) = lent();
      } else if (pick(8) == 0) {
        (pick(2) ? proto.tpl_name : proto.color) = lent();
      }
      FrameRow row = proto;  // shares the prototype's texts
      row.seq = static_cast<std::uint64_t>(i);
      row.bytes = {static_cast<std::uint8_t>(i)};
      if (pick(7) == 0) row.error = pool[static_cast<std::size_t>(pick(4))];
      if (!row.fields.empty() && (big || pick(5) == 0))
        row.fields[static_cast<std::size_t>(pick(static_cast<int>(row.fields.size())))].text =
            std::to_string(big ? i : pick(3));
      if (big) {
        for (int j = 0; j < 8; ++j)
          row.fields.push_back(FrameField{"u" + std::to_string(i) + "." + std::to_string(j), "n", 1, 2, std::nullopt});
      }
      shared.rows.push_back(std::move(row));
    }
    FrameBatch copies = shared;
    for (FrameRow& r : copies.rows) {
      r.tpl_id = std::string(r.tpl_id.view());
      r.tpl_name = std::string(r.tpl_name.view());
      r.color = std::string(r.color.view());
      for (FrameField& f : r.fields) {
        f.id = std::string(f.id.view());
        f.name = std::string(f.name.view());
      }
    }
    const auto got = encode_frames_messages(shared);
    const auto want = encode_frames_messages(copies);
    if (big) ASSERT_GE(want.size(), 2u);
    ASSERT_EQ(got, want) << "round " << round;
    reused_out.clear();
    reused.encode(shared, reused_out);
    ASSERT_EQ(reused_out, want) << "round " << round;
  }
}

}  // namespace
