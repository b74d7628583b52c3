#include "mirn/session/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace mirn::session {

RecentLogRing::RecentLogRing(std::uint64_t limit, DebugLevel max_level)
    : limit_(limit), max_level_(max_level) {
  slots_.reserve(static_cast<std::size_t>(std::min(limit, kLogRingLimit)));
}

const LogRecord& RecentLogRing::operator[](std::size_t i) const {
  std::size_t slot = head_ + i;
  if (slot >= slots_.size()) slot -= slots_.size();
  return slots_[slot];
}

void RecentLogRing::push(DebugLevel level, std::string_view target, std::string message) {
  if (limit_ == 0) return;
  // A fresh copy, so the long text's storage goes with it.
  if (message.size() > kMaxLogMessageBytes) message = std::string(bounded_log_message(message));
  if (count_ < limit_) {
    // Still filling: the slots grow up to the limit, the oldest stays at slot 0.
    slots_.push_back({target, std::move(message), level});
    ++count_;
  } else {
    // Full: the oldest slot takes the new record and the next one becomes the oldest.
    LogRecord& slot = slots_[head_];
    slot.target = target;
    slot.message = std::move(message);
    slot.level = level;
    head_ = head_ + 1 == slots_.size() ? 0 : head_ + 1;
  }
  if (pushed_ != std::numeric_limits<std::uint64_t>::max()) ++pushed_;
}

void log_record(RecentLogRing& ring, DebugLevel level, std::string_view target,
                std::string message) {
  ring.push(level, target, std::move(message));
}

void log_record_str(RecentLogRing& ring, DebugLevel level, std::string_view target,
                    std::string_view message) {
  ring.push(level, target, std::string(bounded_log_message(message)));
}

void log_unreadable_file(RecentLogRing& ring, std::string_view target, std::string_view what,
                         std::string_view path, const vfs::VfsError& error) {
  if (error.is_not_found()) return;
  log_record(ring, DebugLevel::Warning, target,
             fmt::format("Failed to read {} '{}': {}", what, path, error.message()));
}

}  // namespace mirn::session
