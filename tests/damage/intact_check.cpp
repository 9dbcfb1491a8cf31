/*
 * Measures what a damaged report folder still gives back against what was put into it. For each
 * expected item the rule in MayBeLost decides whether the damage excuses its loss; items it
 * doesn't excuse are read through the engine's interface or looked up in printed output, and each
 * failure lands in a CheckTally that can be merged with others. A second route avoids the engine:
 * WalkByFormats parses the segment files itself, and CheckIndependentReader holds the engine's
 * output against that map. SnapshotFiles is taken before and after a run, and the two Compare
 * functions turn the differences into lines of text, where an empty result means the rule was
 * kept.
 */
#include "damage/intact_check.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string_view>
#include <unordered_map>

namespace lgvdamage {
namespace {

namespace fs = std::filesystem;
using namespace logvane;

// Caps only the example texts kept for a path; the counts and the set of lost items stay complete.
constexpr size_t kExamplesPerPath = 3;

// Sixteen upper-case digits with leading zeros, the form looked up among the printed ids in
// CheckCliEvents, so the padding and the case matter.
std::string Id16(uint64_t id) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(id));
  return buf;
}

std::string Code(tResult r) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", uint32_t(r));
  return buf;
}

// Walks the bytes as unsigned char: with a signed char, a byte of 0x80 or more would give a
// negative index into the digits.
std::string UpperHex(const std::string& bytes) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// For messages only: different names can come out alike here, so comparisons use the UTF-16
// string.
std::string Ascii(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? char(c) : '?';
  return out;
}

// Joins pieces; used instead of chains of operator+ that start with a
// literal, which GCC 12 misreads as overlapping copies (-Wrestrict).
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

// An owner with an empty folder stands for the global files, which have no segment to show.
std::string Where(const Owner& o) {
  return o.folder.empty() ? std::string("global") : o.folder + "/segment " + std::to_string(o.segment);
}

}  // namespace

// True when the damage excuses the loss of an item, which the checks then skip. Damage to the
// segment list or to a header alone excuses nothing. A damaged global file excuses global objects
// only; any other file excuses just the events and non-global objects of its own owner.
bool MayBeLost(const DamagedFile& f, const Owner& owner, bool globalObject) {
  if (f.segmentList || f.headerOnly) return false;
  if (f.global) return globalObject;
  return !globalObject && owner == f.owner;
}

// Counts every call in lost, while lostItems holds each item once, so the same item lost under two
// labels adds two to the count and one to the set.
void CheckTally::Lose(const std::string& path, const std::string& item, const std::string& what) {
  ++lost;
  ++lostByPath[path];
  lostItems.insert(item);
  auto& list = examples[path];
  if (list.size() < kExamplesPerPath) list.push_back(item + " " + what);
}

// Asks MayBeLost as if more than the header had been hit. For header-only damage this finds the
// items that live in the damaged file and still must read back; the checks count them as inside.
bool InsideDamagedFile(const DamagedFile& f, const Owner& owner, bool globalObject) {
  DamagedFile whole = f;
  whole.headerOnly = false;
  return MayBeLost(whole, owner, globalObject);
}

// Examples are topped up to the cap, those already here first; counts are added in full.
void CheckTally::Merge(const CheckTally& other) {
  checked += other.checked;
  inside += other.inside;
  lost += other.lost;
  for (const auto& [path, n] : other.lostByPath) lostByPath[path] += n;
  lostItems.insert(other.lostItems.begin(), other.lostItems.end());
  for (const auto& [path, list] : other.examples) {
    auto& mine = examples[path];
    for (const auto& e : list) {
      if (mine.size() < kExamplesPerPath) mine.push_back(e);
    }
  }
}

// Reads each item that must have survived through the engine and compares it with the written
// content. An object is recorded as lost at most once, at its first failure: name, then type or
// text, then properties.
CheckTally CheckIntactItems(iLogvane* api, const SweepContent& content, const DamagedFile& damaged,
                            const std::string& label) {
  CheckTally t;
  std::vector<char> buffer;
  for (const SweepEvent& ev : content.events) {
    if (MayBeLost(damaged, ev.owner, false)) continue;
    ++t.checked;
    if (InsideDamagedFile(damaged, ev.owner, false)) ++t.inside;
    // The call is told the record's exact length, not the size of this larger buffer.
    buffer.assign(ev.bytes.size() + 8, '\0');
    uint32_t count = 0;
    // The id form of the position: database in the top byte, segment below.
    tResult r = api->GetEvents(ev.database, IdLow(ev.id), IdHigh(ev.id), buffer.data(), uint32_t(ev.bytes.size()), 1,
                               &count, nullptr);
    if (Failed(r) || count != 1) {
      t.Lose(label, Cat({"event ", Id16(ev.id)}),
             Cat({"(", Where(ev.owner), ") not read: ", Code(r), " count ", std::to_string(count)}));
    } else if (std::string(buffer.data(), ev.bytes.size()) != ev.bytes) {
      t.Lose(label, Cat({"event ", Id16(ev.id)}), Cat({"(", Where(ev.owner), ") reads other bytes"}));
    }
  }
  std::vector<char16_t> name(4096);
  for (const SweepObject& o : content.objects) {
    if (MayBeLost(damaged, o.owner, o.database == 0)) continue;
    ++t.checked;
    if (InsideDamagedFile(damaged, o.owner, o.database == 0)) ++t.inside;
    const std::string item = "object " + Id16(o.id);
    const std::string what = Ascii(o.name) + " (" + Where(o.owner) + ")";
    uint32_t length = 0, type = 0;
    tResult r =
        api->GetObjectName(IdLow(o.id), IdHigh(o.id), name.data(), uint32_t(name.size() * 2), &length, 0, &type);
    if (Failed(r)) {
      t.Lose(label, item, what + " has no name: " + Code(r));
      continue;
    }
    // Sizes cross this interface in bytes, so the returned length is halved to get UTF-16 units.
    std::u16string got(name.data(), length / 2);
    if (got != o.name || type != o.type) {
      t.Lose(label, item, what + " reads as " + Ascii(got) + " type " + std::to_string(type));
      continue;
    }
    for (const auto& [key, value] : o.properties) {
      // The spare room lets a value that has grown by up to 64 bytes come back with its real
      // length and fail the length comparison.
      std::vector<char> v(value.size() + 64);
      uint32_t got_length = uint32_t(v.size());
      r = api->GetObjectProperty(IdLow(o.id), IdHigh(o.id), v.data(), uint32_t(v.size()), &got_length, key);
      if (Failed(r) || got_length != value.size() || std::string(v.data(), value.size()) != value) {
        t.Lose(label, item, what + " property " + Code(tResult(key)) + " lost or changed: " + Code(r));
        break;
      }
    }
  }
  return t;
}

// Expects lines of an id, one space and the record in hex; lines without a space are ignored. Only
// the hex is brought to upper case, the id must already match the form of Id16. Should an id be
// printed twice, the last line counts.
CheckTally CheckCliEvents(const std::string& out, const SweepContent& content, const SweepDatabase& db,
                          const DamagedFile& damaged, const std::string& label) {
  std::unordered_map<std::string, std::string> printed;  // id -> record hex
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string hex = line.substr(space + 1);
    for (char& c : hex) c = char(std::toupper(static_cast<unsigned char>(c)));
    printed[line.substr(0, space)] = hex;
  }
  CheckTally t;
  for (const SweepEvent& ev : content.events) {
    if (ev.database != db.index || MayBeLost(damaged, ev.owner, false)) continue;
    ++t.checked;
    if (InsideDamagedFile(damaged, ev.owner, false)) ++t.inside;
    auto it = printed.find(Id16(ev.id));
    if (it == printed.end()) {
      t.Lose(label, Cat({"event ", Id16(ev.id)}), Cat({"(", Where(ev.owner), ") not printed"}));
    } else if (it->second != UpperHex(ev.bytes)) {
      t.Lose(label, Cat({"event ", Id16(ev.id)}), Cat({"(", Where(ev.owner), ") printed with other bytes"}));
    }
  }
  return t;
}

namespace {

// The caller makes sure that four bytes are there from at on. The cast through uint8_t keeps a
// byte such as 0xEE from being sign-extended over the higher bytes.
uint32_t LoadLe32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) v |= uint32_t(uint8_t(bytes[at + k])) << (8 * k);
  return v;
}

// Sets exists to false for anything but a regular file, so that an empty file and a missing one
// can be told apart.
std::string ReadWhole(const fs::path& path, bool* exists) {
  std::error_code ec;
  *exists = fs::is_regular_file(path, ec);
  if (!*exists) return {};
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The id of record index of segment in database, as the engine prints it.
std::string EventId(uint32_t database, uint32_t segment, uint64_t index) {
  // Database 5, segment 2, index 0 gives "0500000200000000".
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02X%06X%08X", database, segment, uint32_t(index));
  return buf;
}

}  // namespace

// Maps event ids to upper-case record hex, using the files alone. recordSize must not be 0, as
// record counts are divided by it. A segment list that is too short or doesn't fit sets problem
// and gives an empty map.
std::map<std::string, std::string> WalkByFormats(const std::string& dbFolder, uint32_t database, uint32_t recordSize,
                                                 std::string* problem) {
  std::map<std::string, std::string> walked;
  bool exists = false;
  const std::string header = ReadWhole(fs::path(dbFolder) / "segments.dat", &exists);
  if (header.size() < 12 || LoadLe32(header, 0) != 0x48424453u || LoadLe32(header, 8) != recordSize) {
    *problem = dbFolder + "/segments.dat gives no walk";
    return walked;
  }
  // Ids form a ring: after the last one, 0x00FFFFFF, the walk goes on at 1,
  // and it ends at the first id again at the latest.
  const uint32_t first = LoadLe32(header, 4);
  // A stored first id of 0 starts the walk at 1, the lowest id of the ring.
  uint32_t id = std::max<uint32_t>(1, first);
  if (id > 0x00FFFFFFu) return walked;
  for (uint32_t steps = 0; steps < 0x00FFFFFFu; ++steps, id = id == 0x00FFFFFFu ? 1 : id + 1) {
    char name[32];
    std::snprintf(name, sizeof name, "%08X_events.dat", id);
    const std::string bytes = ReadWhole(fs::path(dbFolder) / name, &exists);
    if (!exists) break;
    // A file too short for a header is passed over and the walk goes on, whereas a missing one
    // ends it.
    if (bytes.size() < 12) continue;
    // docs/record-file.md: a header that fits, or a damaged one over whole
    // records of the record size (which a writer repairs), gives the
    // records; off that grid only a header whose record size field is the
    // record size and that has at most one other field off gives them.
    const bool magicOk = LoadLe32(bytes, 0) == 0x42444C50u;
    const bool headerSizeOk = LoadLe32(bytes, 4) == 12;
    const bool fits = magicOk && headerSizeOk && LoadLe32(bytes, 8) == recordSize;
    const bool oneOff = LoadLe32(bytes, 8) == recordSize && (magicOk || headerSizeOk);
    // With 8-byte records and both magic and header size wrong, a 28-byte file has 16 bytes behind
    // the header and is read as two records; a 30-byte one has 18, is off the grid and gives none.
    if (!fits && !oneOff && (bytes.size() - 12) % recordSize != 0) continue;
    // Rounds down, so a partial last record is left out.
    const uint64_t count = (bytes.size() - 12) / recordSize;
    for (uint64_t i = 0; i < count; ++i) {
      walked[EventId(database, id, i)] = UpperHex(bytes.substr(12 + i * recordSize, recordSize));
    }
  }
  return walked;
}

// Looks in one direction only: every event the engine printed must be in the walk with the same
// bytes. Walked records the engine didn't print are not reported.
CheckTally CheckIndependentReader(const std::string& out, const std::map<std::string, std::string>& walked,
                                  const std::string& label) {
  CheckTally t;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string hex = line.substr(space + 1);
    for (char& c : hex) c = char(std::toupper(static_cast<unsigned char>(c)));
    const std::string id = line.substr(0, space);
    ++t.checked;
    auto it = walked.find(id);
    if (it == walked.end()) {
      t.Lose(label, "event " + id, "read by the engine, not found by a reader of the formats");
    } else if (it->second != hex) {
      t.Lose(label, "event " + id, "read by a reader of the formats with other bytes");
    }
  }
  return t;
}

// Keys are paths relative to root, so snapshots of a folder can be compared by name. Folders and
// other entries that are no regular files leave no trace in it, and a root that can't be opened
// gives an empty snapshot.
FolderFiles SnapshotFiles(const std::string& root) {
  FolderFiles files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    files[fs::relative(it->path(), root, ec).string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// Each earlier file must still exist and begin with its old bytes; growth is fine, and new files
// are not reported. The damaged file and the rewritable ones are exempt.
std::vector<std::string> CompareAppendsOnly(const FolderFiles& before, const FolderFiles& after,
                                            const std::string& damagedRel, const std::set<std::string>& rewritable) {
  std::vector<std::string> problems;
  for (const auto& [rel, bytes] : before) {
    if (rel == damagedRel || rewritable.count(rel) != 0) continue;
    // A file set aside earlier in the trial keeps its bytes like any other.
    auto it = after.find(rel);
    if (it == after.end()) {
      // Set aside (renamed) although it was not the damaged file?
      std::string aside;
      // The map is sorted, so all names starting with this prefix follow each other from
      // lower_bound on. A copy counts when it begins with the old bytes.
      for (auto a = after.lower_bound(rel + ".damaged"); a != after.end() && a->first.rfind(rel + ".damaged", 0) == 0;
           ++a) {
        if (a->second.compare(0, bytes.size(), bytes) == 0) aside = a->first;
      }
      problems.push_back("file " + rel + " (" + std::to_string(bytes.size()) + " bytes) is gone" +
                         (aside.empty() ? std::string() : ": set aside as " + aside + " although it was not damaged"));
    } else if (it->second.size() < bytes.size()) {
      problems.push_back("file " + rel + " shrank " + std::to_string(bytes.size()) + " -> " +
                         std::to_string(it->second.size()));
    } else if (it->second.compare(0, bytes.size(), bytes) != 0) {
      // The size test above guarantees that the new content is at least as long as the old, so the
      // search for the first differing byte stays inside both.
      size_t at = 0;
      while (at < bytes.size() && bytes[at] == it->second[at]) ++at;
      problems.push_back("file " + rel + " changed in place at offset " + std::to_string(at));
    }
  }
  return problems;
}

// Stricter than CompareAppendsOnly: no exemptions, and growth counts as a change.
std::vector<std::string> CompareUnchanged(const FolderFiles& before, const FolderFiles& after) {
  std::vector<std::string> problems;
  for (const auto& [rel, bytes] : before) {
    auto it = after.find(rel);
    if (it == after.end()) {
      problems.push_back("file " + rel + " is gone");
    } else if (it->second != bytes) {
      problems.push_back("file " + rel + " changed");
    }
  }
  // The first loop sees only names from before, so new files need this second pass.
  for (const auto& [rel, bytes] : after) {
    if (before.count(rel) == 0) problems.push_back("file " + rel + " appeared");
  }
  return problems;
}

}  // namespace lgvdamage
