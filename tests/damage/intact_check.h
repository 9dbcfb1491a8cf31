// What the damage sweep checks after a file was damaged: every event and
// object that did not live in the damaged file reads back with the same
// bytes, name, type and properties; and no other file changed except by
// appends.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "damage/sweep_folder.h"

namespace lgvdamage {

// The damaged file and what it may take with it.
struct DamagedFile {
  std::string relPath;       // relative to the report folder
  std::string kind;          // "events.dat", "g_objid.dat", "segments.dat", ...
  Owner owner;               // its segment, for a segment's file
  bool global = false;       // a global dictionary file: global objects may go
  bool segmentList = false;  // segments.dat: nothing may go
  bool headerOnly = false;   // only the header was damaged: nothing may go, the file's own items neither
};

// True when item owned by owner (global: a global object) may be lost with f.
bool MayBeLost(const DamagedFile& f, const Owner& owner, bool globalObject);
// True when the item lives in the damaged file's part of the folder (what
// MayBeLost allows to go for damage that is not header-only).
bool InsideDamagedFile(const DamagedFile& f, const Owner& owner, bool globalObject);

// Tally of checks. Every read of an intact item through one path (the API
// read-only, the command line, ...) is one check; a loss is counted per
// path, and per distinct item, and the first few losses of each path are
// kept to be printed.
struct CheckTally {
  uint64_t checked = 0;
  uint64_t lost = 0;
  uint64_t inside = 0;  // of checked: items of the damaged file itself (after header-only damage)
  std::map<std::string, uint64_t> lostByPath;
  std::map<std::string, std::vector<std::string>> examples;  // path -> first losses
  std::set<std::string> lostItems;                           // item ids, each once
  void Lose(const std::string& path, const std::string& item, const std::string& what);
  void Merge(const CheckTally& other);
};

// Reads every intact event (by id) and object (name, type, properties) of
// content through api, whose databases are open.
CheckTally CheckIntactItems(logvane::iLogvane* api, const SweepContent& content, const DamagedFile& damaged,
                            const std::string& label);

// Checks the output of `events DB -n all` (lines "ID HEX"): every intact
// event of database db is there with its bytes.
CheckTally CheckCliEvents(const std::string& out, const SweepContent& content, const SweepDatabase& db,
                          const DamagedFile& damaged, const std::string& label);

// The records an independent reader that follows the formats finds in the
// database folder dbFolder (absolute): segment ids from the first id of
// segments.dat ("SDBH", first id, record size), walked while
// "NNNNNNNN_events.dat" exists, from 0x00FFFFFF on to 1 (the ids are a
// ring, docs/segments.md); each file is judged as docs/record-file.md
// says (a sound header of the record size, or a damaged header over whole
// records of it, gives the whole records; any other none, and the walk goes
// on).
// Event id (16 upper-case hex digits, database in the top byte) -> record
// as upper-case hex. *problem is set when segments.dat gives no walk.
std::map<std::string, std::string> WalkByFormats(const std::string& dbFolder, uint32_t database, uint32_t recordSize,
                                                 std::string* problem);

// Every record of the engine's `events DB -n all` output (lines "ID HEX")
// must be among what the walk yields, with the same bytes.
CheckTally CheckIndependentReader(const std::string& out, const std::map<std::string, std::string>& walked,
                                  const std::string& label);

using FolderFiles = std::map<std::string, std::string>;  // relative path -> bytes

// Every regular file below root.
FolderFiles SnapshotFiles(const std::string& root);

// Problems when a file other than the damaged one lost bytes or changed
// them in place: each old file must still exist with its old bytes as a
// prefix of its new ones. The damaged file may change, vanish or be set
// aside under "<name>.damaged..."; new files may appear. Paths in
// rewritable may change in place (dictionary index and data files that a
// writing command legitimately updates).
std::vector<std::string> CompareAppendsOnly(const FolderFiles& before, const FolderFiles& after,
                                            const std::string& damagedRel, const std::set<std::string>& rewritable);

// Problems when anything at all differs (a read-only run changes nothing).
std::vector<std::string> CompareUnchanged(const FolderFiles& before, const FolderFiles& after);

}  // namespace lgvdamage
