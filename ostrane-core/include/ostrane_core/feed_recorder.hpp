#pragma once
// What a feed hands every message it receives to when the session is recorded. The
// recording itself is in recording.hpp; the feeds know only this.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ostrane_core {

enum class RecordedFeed : std::uint8_t { alerts, patterns, news };
inline constexpr std::size_t kRecordedFeeds = 3;

// "alerts", "patterns", "news".
std::string_view recorded_feed_name(RecordedFeed feed);

// Never blocks and never throws: the feed must not wait for a disk.
class FeedRecorder {
 public:
  virtual ~FeedRecorder() = default;
  virtual void record(RecordedFeed feed, std::string_view message) noexcept = 0;
};

}  // namespace ostrane_core
