// The rows stage: the frames of a chunk listed in row order and counted, then written as rows
// over the caller's, on any thread.
#include <cstring>

#include "parser/engine.hpp"

namespace velkor {

// Lists the frames each enabled template takes, counting them as it goes, and later writes them
// out as rows. list_found walks templates in index order and copies frames that lie outside the
// chunk into the listing's own arena, because the group's arena is emptied before the next scan.
// write_from then needs only the listing and the same chunk bytes, not the engine; write_rows and
// append_rows differ just in the row it starts from.
void ParserEngine::list_found(Found& found) {
  const std::vector<Plan>& plan_list = plans();
  for (std::size_t t = 0; t < group_of_.size(); ++t) {
    if (group_of_[t] == kNoGroup) continue;
    const Group& g = groups_[group_of_[t]];
    const ChecksumPlan& check = plan_list[t].checksum;
    for (const std::uint32_t k : g.hits[rank_of_[t]]) {
      const Group::Done& d = g.done[k];
      const bool valid = d.decided ? d.passed : d.passed || check.passes(g.frame(d));
      ++total_;
      if (!valid) ++errors_;
      Found::Frame& f = found.frames.emplace_back();
      f.seq = d.frame_start;
      f.len = static_cast<std::uint32_t>(d.len);
      f.tpl = static_cast<std::uint32_t>(t);
      f.valid = valid;
      f.ts = d.ts;
      f.in_arena = !d.in_chunk;
      if (d.in_chunk) {
        f.at = static_cast<std::size_t>(d.in_chunk - found.chunk_data);
      } else {
        f.at = found.arena.size();
        const auto bytes = g.frame(d);
        found.arena.insert(found.arena.end(), bytes.begin(), bytes.end());
      }
    }
  }
  found.total = total_;
  found.errors = errors_;
  found.dropped = dropped_;
}

const std::string& ParserEngine::Found::tpl_id(const Frame& f) const { return installed->templates[f.tpl].id; }

std::size_t ParserEngine::Found::write_from(std::span<const std::uint8_t> chunk, std::uint64_t ts_ms,
                                            std::vector<FrameRow>& rows, std::size_t used) const {
  // A row written over mostly holds its template's texts already.
  auto lend = [](Text& to, const std::string& s) {
    const Text t = Text::borrow(s);
    if (!to.same_storage(t)) to = t;
  };
  if (frames.empty()) return used;
  const std::vector<Plan>& plans = installed->plans;
  // Each row shares ownership of the installed templates, so the strings it borrows outlive a
  // later change of rules.
  const std::shared_ptr<const void> keep = installed;
  for (const Frame& f : frames) {
    const Plan& plan = plans[f.tpl];
    const std::span<const std::uint8_t> buf =
        f.in_arena ? std::span<const std::uint8_t>(arena).subspan(f.at, f.len) : chunk.subspan(f.at, f.len);
    // Rows from `used` on are overwritten while there are any, then new ones are added; the
    // returned count tells the caller where this listing's rows end.
    FrameRow& row = used < rows.size() ? rows[used] : rows.emplace_back();
    ++used;
    lend(row.tpl_id, plan.tpl->id);
    lend(row.tpl_name, plan.tpl->name);
    lend(row.color, plan.tpl->color);
    // A zero arrival time in the listing falls back to the time passed in.
    row.ts_ms = f.ts ? f.ts : ts_ms;
    row.seq = f.seq;
    row.len = f.len;
    row.valid = f.valid;
    if (f.valid) {
      if (row.error) row.error.reset();
      plan.fields.decode_over(buf, row.fields);
    } else {
      row.fields.clear();
      // The listing keeps only the verdict, so the checksum is run again here to fill in the
      // error's details.
      plan.checksum.verify(buf, row.error.emplace());
    }
    // mostly the size it had: a plain copy over it
    if (row.bytes.size() != buf.size()) row.bytes.resize(buf.size());
    if (!buf.empty()) std::memcpy(row.bytes.data(), buf.data(), buf.size());
    // Replaced only after the three template texts have been lent anew, so the old strings stay
    // alive until those no longer point at them.
    if (row.keep != keep) row.keep = keep;
  }
  return used;
}

void ParserEngine::Found::write_rows(std::span<const std::uint8_t> chunk, std::uint64_t ts_ms,
                                     std::vector<FrameRow>& rows) const {
  const std::size_t used = write_from(chunk, ts_ms, rows, 0);
  // With five old rows and three frames, `used` is 3 and the last two rows are erased.
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(used), rows.end());
}

void ParserEngine::Found::append_rows(std::span<const std::uint8_t> chunk, std::uint64_t ts_ms,
                                      std::vector<FrameRow>& rows) const {
  write_from(chunk, ts_ms, rows, rows.size());
}

}  // namespace velkor
