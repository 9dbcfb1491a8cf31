// The names a shipped message carries beside its JSON body (docs/ship.md),
// shared by the shipper and the consumer.
#pragma once

#include <cstdint>

namespace lgvcli {

inline constexpr const char* kKindHeader = "Logvane-Kind";      // "event" or "gap"
inline constexpr const char* kCursorHeader = "Logvane-Cursor";  // an event: its cursor; a gap: the cursor before it
// An event of a database with a record layout: the layout in its written
// form (record_layout.h), so that a consumer knows which bytes are object ids.
inline constexpr const char* kLayoutHeader = "Logvane-Layout";
inline constexpr const char* kKindEvent = "event";
inline constexpr const char* kKindGap = "gap";
// The back-off between attempts to reach the server, doubling.
inline constexpr int64_t kRetryFirstMs = 100;
inline constexpr int64_t kRetryMaxMs = 5000;
// A stream that refused messages for want of room is tried again after
// this long, doubled each time up to the most.
inline constexpr int64_t kFullRetryFirstMs = 1000;
inline constexpr int64_t kFullRetryMaxMs = 60000;
// How long a batch may wait for its acknowledgements before the link is
// made again.
inline constexpr int64_t kAckTimeoutMs = 10000;

}  // namespace lgvcli
