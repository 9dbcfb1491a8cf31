// A reader beside a live writer: the writer's insert in progress (a node
// split, a record whose index slot is not written yet) can look like a
// damaged file for a moment. A reader that finds a dictionary damaged opens
// it again after a short wait, and believes the damage only when every look
// finds it; a writer holds the folder's lock, so nothing changes under it
// and its first look is the one that counts.
#pragma once

#include <chrono>
#include <thread>

namespace lgv {

// How often a reader looks at dictionary files that seem damaged.
inline constexpr int DICT_READER_LOOKS = 4;

// The wait before look number look (1, 2, ...): look squared milliseconds,
// 14 ms in all before the last look.
inline void WaitBeforeLookingAgain(int look) { std::this_thread::sleep_for(std::chrono::milliseconds(look * look)); }

}  // namespace lgv
