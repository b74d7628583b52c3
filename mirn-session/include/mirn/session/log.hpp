// The session's engine log: a bounded ring of records (level, target, message) that everything
// the story, the scene, the saves and the screens report goes into, and the filter the records
// pass on their way to the host's log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/base/utf8.hpp"
#include "mirn/vfs/error.hpp"
#include "mirn/vfs/preferences.hpp"

namespace mirn::session {

// Message 0, Error 2, Warning 4, Missing 8, Verbose 16; config.ini stores its word.
using vfs::debug_level_word;
using vfs::DebugLevel;
using vfs::parse_debug_level;

// The four targets a record names.
inline constexpr std::string_view kTargetCore = "core";
inline constexpr std::string_view kTargetScript = "script";
inline constexpr std::string_view kTargetSound = "sound";
inline constexpr std::string_view kTargetGraphics = "graphics";

struct LogRecord {
  std::string_view target;  // one of the four static target texts
  std::string message;
  DebugLevel level = DebugLevel::Message;

  bool operator==(const LogRecord&) const = default;
};

// Longest message a record keeps, cut at a character boundary: a script can log a value of any
// size (a 1 MiB setvar in a loop), and the rings and the log file hold every record.
inline constexpr std::size_t kMaxLogMessageBytes = 4096;

// The part of `message` a record keeps.
inline std::string_view bounded_log_message(std::string_view message) {
  return message.substr(0, base::utf8_cut(message, kMaxLogMessageBytes));
}

// Room for this many records in a session's ring.
inline constexpr std::uint64_t kLogRingLimit = 1024;

// The last `limit` records, oldest first. Every record enters, verbose ones included; the
// storage is reserved once, so a push into a full ring allocates only its own message.
class RecentLogRing {
 public:
  explicit RecentLogRing(std::uint64_t limit = kLogRingLimit,
                         DebugLevel max_level = DebugLevel::Warning);

  std::uint64_t limit() const { return limit_; }
  // Records ever pushed (saturating); a ring with limit 0 counts nothing.
  std::uint64_t pushed() const { return pushed_; }
  // The configured debug level the host filter applies.
  DebugLevel max_level() const { return max_level_; }
  void set_max_level(DebugLevel level) { max_level_ = level; }

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Record `i` counted from the oldest held one; i < size().
  const LogRecord& operator[](std::size_t i) const;

  // A message longer than kMaxLogMessageBytes is kept cut.
  void push(DebugLevel level, std::string_view target, std::string message);

 private:
  std::vector<LogRecord> slots_;
  std::size_t head_ = 0;  // slot of the oldest record once the ring is full
  std::size_t count_ = 0;
  std::uint64_t limit_ = 0;
  std::uint64_t pushed_ = 0;
  DebugLevel max_level_ = DebugLevel::Warning;
};

// Pushes one record with an owned message.
void log_record(RecentLogRing& ring, DebugLevel level, std::string_view target,
                std::string message);
// Pushes one record with a fixed message, copied into the record.
void log_record_str(RecentLogRing& ring, DebugLevel level, std::string_view target,
                    std::string_view message);

// Why a file that is there could not be read (an I/O error, a size cap, a damaged archive
// entry): "Failed to read {what} '{path}': {reason}" as a warning, logged before the line that
// reports the file missing. Nothing for a file that is not there.
void log_unreadable_file(RecentLogRing& ring, std::string_view target, std::string_view what,
                         std::string_view path, const vfs::VfsError& error);

// Whether a record of `level` reaches the host's log when the configured level is `max_level`:
// levels 1..15 always do, others when they are at most the configured level. So message,
// error, warning and missing records always pass, and verbose ones only at the level verbose.
constexpr bool passes_host_filter(DebugLevel level, DebugLevel max_level) {
  const auto v = static_cast<std::uint8_t>(level);
  return (v >= 1 && v <= 15) || v <= static_cast<std::uint8_t>(max_level);
}

}  // namespace mirn::session
