#include "shell/outbox.hpp"

#include <algorithm>

namespace velkor::shell {

bool Outbox::over(std::size_t extra) const {
  return bytes_ + extra > limits_.max_bytes || queue_.size() + 1 > limits_.max_messages;
}

void Outbox::drop_binary_for(std::size_t extra) {
  // Oldest binary frames go first; answers and events keep their order.
  for (auto it = queue_.begin(); binary_queued_ > 0 && it != queue_.end() && over(extra);) {
    if (it->kind == OutMessage::Kind::Binary) {
      bytes_ -= it->bytes.size();
      ++dropped_binary_;
      --binary_queued_;
      it = queue_.erase(it);
    } else {
      ++it;
    }
  }
}

Outbox::Push Outbox::push(OutMessage m) {
  std::lock_guard lk(mutex_);
  if (closed_) return Push::Closed;
  const std::size_t n = m.size();
  switch (m.kind) {
    case OutMessage::Kind::Binary:
      if (over(n)) {
        ++dropped_binary_;
        return Push::Dropped;
      }
      break;
    case OutMessage::Kind::Event:
      if (over(n)) drop_binary_for(n);
      if (over(n)) {
        ++dropped_events_;
        return Push::Dropped;
      }
      break;
    case OutMessage::Kind::Answer:
      if (over(n)) drop_binary_for(n);
      break;
  }
  bytes_ += n;
  if (m.kind == OutMessage::Kind::Binary) ++binary_queued_;
  if (m.kind == OutMessage::Kind::Answer) answer_bytes_ += n;
  queue_.push_back(std::move(m));
  if (writing_) return Push::Queued;
  writing_ = true;
  return Push::QueuedWake;
}

std::optional<OutMessage> Outbox::pop() {
  std::lock_guard lk(mutex_);
  if (queue_.empty() || closed_) {
    writing_ = false;
    return std::nullopt;
  }
  OutMessage m = std::move(queue_.front());
  queue_.pop_front();
  bytes_ -= m.size();
  if (m.kind == OutMessage::Kind::Binary) --binary_queued_;
  if (m.kind == OutMessage::Kind::Answer) answer_bytes_ -= m.size();
  return m;
}

void Outbox::close() {
  std::lock_guard lk(mutex_);
  closed_ = true;
  queue_.clear();
  bytes_ = 0;
  binary_queued_ = 0;
  answer_bytes_ = 0;
}

bool Outbox::closed() const {
  std::lock_guard lk(mutex_);
  return closed_;
}

std::size_t Outbox::queued_answer_bytes() const {
  std::lock_guard lk(mutex_);
  return answer_bytes_;
}

OutboxCounters Outbox::counters() const {
  std::lock_guard lk(mutex_);
  return OutboxCounters{dropped_binary_, dropped_events_, bytes_, queue_.size()};
}

}  // namespace velkor::shell
