#include "shell/outbox.hpp"

#include <algorithm>

#include "lib/app.hpp"

namespace velkor::shell {

namespace {
// Gap marks and summaries are small and never dropped; the bounds leave them out.
bool is_mark(const OutMessage& m) { return m.kind == OutMessage::Kind::Gap || m.kind == OutMessage::Kind::Summary; }

OutMessage gap_mark() { return OutMessage{OutMessage::Kind::Gap, nullptr, MessageBuffer{kChannelGapMark}}; }

// Binary frames and gap marks make the frame stream; answers, events and summaries lie beside it.
bool in_frame_stream(const OutMessage& m) {
  return m.kind == OutMessage::Kind::Binary || m.kind == OutMessage::Kind::Gap;
}
}  // namespace

bool Outbox::mark_before(std::size_t i) const {
  while (i > 0 && !in_frame_stream(queue_[i - 1])) --i;
  return i > 0 ? queue_[i - 1].kind == OutMessage::Kind::Gap : written_gap_last_;
}

bool Outbox::over(std::size_t extra) const {
  return bytes_ + extra > limits_.max_bytes || queue_.size() - marks_ + 1 > limits_.max_messages;
}

bool Outbox::fits_without_binary(std::size_t extra) const {
  return bytes_ - binary_bytes_ + extra <= limits_.max_bytes &&
         queue_.size() - marks_ - binary_queued_ + 1 <= limits_.max_messages;
}

void Outbox::append(OutMessage m) {
  if (is_mark(m)) {
    ++marks_;
  } else {
    bytes_ += m.size();
  }
  if (m.kind == OutMessage::Kind::Binary) {
    ++binary_queued_;
    binary_bytes_ += m.size();
  }
  if (m.kind == OutMessage::Kind::Summary) summary_queued_ = true;
  queue_.push_back(std::move(m));
}

void Outbox::mark_gap_at_back() {
  // One mark stands for a run of drops.
  if (!mark_before(queue_.size())) append(gap_mark());
}

void Outbox::place_summary() {
  if (!held_summary_ || summary_queued_) return;
  if (dropped_binary_ == 0 && !held_summary_->first) return;  // the page's own count is right
  append(std::move(*held_summary_));
  held_summary_.reset();
}

bool Outbox::preview_due(std::chrono::steady_clock::time_point now) const {
  return !preview_.empty() && binary_queued_ + marks_ > 0 && now - last_preview_ >= limits_.preview_every;
}

bool Outbox::wake_writer() {
  if (queue_.empty() || writing_) return false;
  writing_ = true;
  return true;
}

void Outbox::drop_binary_for(std::size_t extra) {
  // Oldest binary frames go first; answers and events keep their order. A run of dropped
  // frames leaves one gap mark in its place.
  const std::uint64_t before = dropped_binary_;
  for (std::size_t i = 0; binary_queued_ > 0 && i < queue_.size() && over(extra);) {
    if (queue_[i].kind != OutMessage::Kind::Binary) {
      ++i;
      continue;
    }
    bytes_ -= queue_[i].bytes.size();
    binary_bytes_ -= queue_[i].bytes.size();
    ++dropped_binary_;
    --binary_queued_;
    // The frame's neighbours in the frame stream.
    const bool marked_before = mark_before(i);
    std::size_t n = i + 1;
    while (n < queue_.size() && !in_frame_stream(queue_[n])) ++n;
    const bool marked_after = n < queue_.size() && queue_[n].kind == OutMessage::Kind::Gap;
    if (marked_before && marked_after) {  // two marks would meet
      queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(n));
      --marks_;
    }
    if (marked_before || marked_after) {
      queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));  // that mark stands for it
    } else {
      queue_[i] = gap_mark();
      ++marks_;
      ++i;
    }
  }
  if (dropped_binary_ != before) place_summary();
}

Outbox::Push Outbox::push(OutMessage m) {
  std::lock_guard lk(mutex_);
  if (closed_) return Push::Closed;
  const std::size_t n = m.size();
  switch (m.kind) {
    case OutMessage::Kind::Binary:
      // The oldest frames make room for the newest, so that what a burst leaves on the page
      // is its end; a frame that would not fit even then is dropped itself.
      if (over(n) && fits_without_binary(n)) drop_binary_for(n);
      if (over(n)) {
        ++dropped_binary_;
        mark_gap_at_back();
        place_summary();
        return wake_writer() ? Push::DroppedWake : Push::Dropped;
      }
      break;
    case OutMessage::Kind::Event:
      if (over(n)) drop_binary_for(n);
      if (over(n)) {
        ++dropped_events_;
        return wake_writer() ? Push::DroppedWake : Push::Dropped;
      }
      break;
    case OutMessage::Kind::Answer:
      if (over(n)) drop_binary_for(n);
      break;
    case OutMessage::Kind::Summary:
      // A registration's first summary counts nothing yet: no preview of it (nor of the
      // registration before).
      preview_.clear();
      if (!m.first && !m.bytes.empty()) {
        preview_.reserve(m.bytes.size());
        preview_.append(m.bytes.data(), m.bytes.size());
        preview_.data()[0] = kChannelPreviewMark;
      }
      // Only the newest is kept aside; it is queued behind what it counts once it is due.
      if (held_summary_) m.first = m.first || held_summary_->first;
      held_summary_ = std::move(m);
      place_summary();
      return wake_writer() ? Push::QueuedWake : Push::Queued;
    case OutMessage::Kind::Gap:
      mark_gap_at_back();
      return wake_writer() ? Push::QueuedWake : Push::Queued;
    case OutMessage::Kind::Preview:
      return Push::Dropped;  // only the outbox makes them
  }
  append(std::move(m));
  return wake_writer() ? Push::QueuedWake : Push::Queued;
}

std::optional<OutMessage> Outbox::pop(std::chrono::steady_clock::time_point now) {
  std::lock_guard lk(mutex_);
  if (queue_.empty() || closed_) {
    writing_ = false;
    return std::nullopt;
  }
  if (preview_due(now)) {
    last_preview_ = now;
    return OutMessage{OutMessage::Kind::Preview, nullptr, std::move(preview_)};
  }
  OutMessage m = std::move(queue_.front());
  queue_.pop_front();
  if (is_mark(m)) {
    --marks_;
  } else {
    bytes_ -= m.size();
  }
  if (m.kind == OutMessage::Kind::Binary) {
    --binary_queued_;
    binary_bytes_ -= m.size();
  }
  if (m.kind == OutMessage::Kind::Binary || m.kind == OutMessage::Kind::Gap)
    written_gap_last_ = m.kind == OutMessage::Kind::Gap;
  if (m.kind == OutMessage::Kind::Summary) {
    summary_queued_ = false;
    place_summary();
  }
  return m;
}

void Outbox::close() {
  std::lock_guard lk(mutex_);
  closed_ = true;
  queue_.clear();
  held_summary_.reset();
  summary_queued_ = false;
  preview_ = MessageBuffer();
  bytes_ = 0;
  marks_ = 0;
  binary_queued_ = 0;
  binary_bytes_ = 0;
}

bool Outbox::closed() const {
  std::lock_guard lk(mutex_);
  return closed_;
}

OutboxCounters Outbox::counters() const {
  std::lock_guard lk(mutex_);
  return OutboxCounters{dropped_binary_, dropped_events_, bytes_, queue_.size() - marks_};
}

}  // namespace velkor::shell
