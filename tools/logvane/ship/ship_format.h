// The names a shipped message carries (docs/ship.md), shared by the shipper
// and its consumers.
#pragma once

#include <cstdint>

namespace lgvcli {

// Headers of the first form of the messages: a shipper now sends none but
// Nats-Msg-Id (the kind, the cursor and the layout are in the body), and a
// consumer still reads them on messages a stream kept from before.
inline constexpr const char* kKindHeader = "Logvane-Kind";      // "event" or "gap"
inline constexpr const char* kCursorHeader = "Logvane-Cursor";  // an event: its cursor; a gap: the cursor before it
// An event of a database with a record layout: the layout in its written
// form (record_layout.h), so that a consumer knows which bytes are object ids.
inline constexpr const char* kLayoutHeader = "Logvane-Layout";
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
