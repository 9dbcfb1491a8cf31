// The descriptors of finished segments' events.dat kept open for reading.
//
// A segment that is not the newest, read for its events alone, holds one
// read-only descriptor of its events.dat (cSegment::eventsReader) and
// nothing else: no mapping, no dictionary. Each database keeps those
// segments in a list, most recently used first, so that a read by id over
// a long history costs one pread once its segment was visited, and the
// least recently used one is closed first when the list must shrink.
//
// How many stay open: the readers of all databases of the process together
// stay within ReaderCap(), half the process's descriptor limit (RLIMIT_NOFILE
// soft limit, read at every OpenDatabase) less the descriptors whole
// segments may hold, and never fewer than OPEN_DESCRIPTOR_BUDGET - 1. A
// database at the cap closes its own least recently used reader before it
// opens another; one without readers opens one all the same (the cap may be
// passed by one descriptor per database). Out of descriptors (EMFILE) a
// database gives its readers back first.
//
// The folder's one writer also maps each reader's file read-only
// (read_descriptor.h), at most MAX_MAPPED_READERS of them in the process: a
// mapping is one of the process's memory areas, which the system bounds
// (vm.max_map_count, 65,530 by default) for malloc and thread stacks too.
// Readers past that read with pread.
//
// Internal to src/events: every function here runs under the lock of the
// segment's database.
#pragma once

#include <cstddef>

#include "events/event_database.h"

namespace lgv {

inline constexpr size_t MAX_MAPPED_READERS = 16384;

// Reads the process's descriptor limit and sets ReaderCap from it.
void MeasureReaderCap();
// The most readers the process keeps open (see above).
[[nodiscard]] size_t ReaderCap();
// Readers open in the process, all databases together.
[[nodiscard]] size_t ReadersHeld();

// s's eventsReader has just opened: s becomes db's most recent reader.
void AddReader(cEventDatabase* db, cSegment* s);
// s (a reader of db) was used: it becomes the most recent.
void UseReader(cEventDatabase* db, cSegment* s);
// Closes s's eventsReader and takes s out of db's list.
void CloseReader(cEventDatabase* db, cSegment* s);
// Closes db's least recently used reader; false when db holds none.
bool CloseOldestReader(cEventDatabase* db);
// Closes db's least recently used readers while the process is at the cap.
void MakeRoomForReader(cEventDatabase* db);
// Maps s's freshly opened eventsReader over its size bytes when the process
// maps fewer than MAX_MAPPED_READERS; without a mapping it reads with pread.
void MapReader(cSegment* s, uint64_t size);

}  // namespace lgv
