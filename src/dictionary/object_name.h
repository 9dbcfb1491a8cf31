// The full name of an object: rebuilt by walking from the object up through
// its parents, following links, converting stored UTF-8 names back to
// UTF-16 and joining the components with separators.
//
// Separators: a component of type 4 (a registry value) is preceded by a
// slash, any other by a backslash; none is added before a component whose
// stored name already starts with a slash or a backslash (a path split after
// a slash keeps the slash in the component). The separators are counted in
// the reported length whatever the buffer, so a length query (no buffer)
// reports the size a buffer needs.
//
// Links: a registry key (type 3), and a volume root (type 22) when the
// effective flags carry FollowLinkToVolume (0x1000), is replaced by the
// object its property 0xCD000001 names and contributes no name of its own.
// The effective flags are those of the first object that is not replaced,
// from its type's default and the caller's adjustment.
//
// Bounds: a damaged parent chain or a cycle of links must not hang the
// walk. The walk visits one object per step; in an unchanging dictionary an
// object met a second time means the walk would never end, since every
// object always leads to the same next one. Brent's cycle test finds such a
// repetition within twice the length of the walk up to the end of its first
// cycle, and LGV_E_DAMAGED (damaged) is answered. As a backstop against links
// rewritten during the walk, no walk takes more than MAX_NAME_STEPS steps,
// more than a dictionary has records. A name that would exceed 4 GiB - 1
// bytes gives LGV_E_INVALID_SIZE.
//
// A buffer smaller than the name gets the name's first bufferSize bytes
// (also when a single component is larger than the whole buffer), no
// terminator, LGV_E_BUFFER_TOO_SMALL and the full length. Otherwise the name is followed
// by a zero unit when it fits.
#pragma once

#include <cstdint>

#include "base/cycle_guard.h"
#include "base/result.h"
#include "storage/logvane_helper.h"

namespace lgv {

class cObjectDictionary;

// No walk visits more objects than this: above the most records a
// dictionary holds (0x7FFFFF1).
inline constexpr uint64_t MAX_NAME_STEPS = cCycleGuard::kMaxSteps;

// The name of object id of dictionary. helper gives the scratch memory and
// the UTF-8 conversion. buffer may be null only with bufferSize 0 and a
// place for the length or the type (else LGV_E_INVALID_ARG); without buffer and
// without length place the walk stops at the first object that is not
// replaced by a link and reports its type only. Id 0 gives 0, length 0 and
// an empty name. The type is stored once known, also when the walk fails
// later.
[[nodiscard]] tResult BuildObjectName(cObjectDictionary* dictionary, cLogvaneHelper* helper, uint64_t id,
                                      char16_t* buffer, uint32_t bufferSize, uint32_t* length, uint32_t flagAdjustment,
                                      uint8_t* type);

}  // namespace lgv
