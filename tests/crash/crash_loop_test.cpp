// The crash loop: a writer (events in a database that rotates every three
// records, segment and global objects, properties) is killed with SIGKILL at
// seeded random moments, from its start-up to deep into its writing, and
// started again on the same folder. Every event, object and property it
// acknowledged must read back with the same bytes and name, no id may be
// handed out twice, and every restart's Initialize and first AddEvent must
// succeed.
//
// Environment:
//   LOGVANE_CRASH_KILLS=N             kills in all (default 50; the long run is 10000)
//   LOGVANE_CRASH_SEED=X              seed of the kill moments (hexadecimal)
//   LOGVANE_CRASH_KILLS_PER_FOLDER=N  kills on one folder before a fresh one (default 250)
//   LOGVANE_CRASH_VERIFY_EVERY=N      check every N kills (default 10), and at each folder's end
//
// Only writers that acknowledged work since their start are killed: each
// run is read until its first acknowledged event, then killed after a
// seeded delay. Where the kill fell is told from what the writer announced
// before its last call and from the files it left: in a rotation, in a drop
// (a segment below the newest with some of its files gone), in a node split
// (an index file grew during the interrupted call), in a set-aside (a
// restart set a file aside: never expected), or between calls.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crash/crash_items.h"
#include "crash/writer_process.h"
#include "logvane/embed.h"
#include "support/test_env.h"

namespace lgvcrash {
namespace {

using namespace logvane;

uint64_t EnvNumber(const char* name, uint64_t fallback, int base = 10) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return std::strtoull(v, nullptr, base);
}

std::string Hex(uint64_t v, int width = 0) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*" PRIX64, width, v);
  return buf;
}

std::string Ascii(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// splitmix64: the kill moments are the same on every library.
class Moments {
 public:
  explicit Moments(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Microseconds the writer runs after its first acknowledgement before the
  // kill: a third within its first writes, the others after a few or many.
  long Delay() {
    switch (Next() % 3) {
      case 0: return long(Next() % 2000);
      case 1: return long(2000 + Next() % 10000);
      default: return long(12000 + Next() % 40000);
    }
  }

 private:
  uint64_t state_;
};

struct Acked {
  char kind = 0;  // 'E' event, 'O' object
  uint64_t id = 0;
  uint32_t run = 0, serial = 0;
  bool global = false;    // objects: in the global dictionary
  bool property = false;  // objects: property acknowledged
};

struct Figures {
  uint64_t kills = 0, killedInStartup = 0, events = 0, objects = 0, properties = 0, setAsides = 0;
  uint64_t inCutShortDrop = 0;  // item checks passed over: the front segment a killed drop was deleting
  std::map<std::string, uint64_t> killsByPhase;  // "rotation", "drop", "split", ...
  uint64_t lost = 0, failedRestarts = 0, writerFailures = 0, reusedIds = 0, checks = 0;
  std::map<std::string, uint64_t> failuresByStep;  // "first-AddEvent 800000C3" -> how often
  std::vector<std::string> problems;               // the first ones, printed
  void Problem(const std::string& p) {
    if (problems.size() < 20) problems.push_back(p);
  }
};

// The first segment id of the database's segments.dat (0: none readable).
uint32_t FirstSegmentId(const std::string& folder) {
  char path[32];
  std::snprintf(path, sizeof path, "/%02X/segments.dat", kDatabase);
  std::ifstream in(folder + path, std::ios::binary);
  uint8_t h[12] = {};
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return 0;
  return uint32_t(h[4]) | uint32_t(h[5]) << 8 | uint32_t(h[6]) << 16 | uint32_t(h[7]) << 24;
}

// True when the front segment first was being dropped when a writer died:
// a drop deletes events.dat first, and a writer's next open puts an empty
// one in place of a missing one below the newest, so the front segment
// lacks its events.dat or holds no record while later segments exist.
// Nothing else leaves a segment below the newest without records.
bool FrontBeingDropped(const std::string& folder, uint32_t first) {
  char name[64];
  std::snprintf(name, sizeof name, "/%02X/%08X_events.dat", kDatabase, first + 1);
  const bool later = std::filesystem::exists(folder + name);
  std::snprintf(name, sizeof name, "/%02X/%08X_events.dat", kDatabase, first);
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(folder + name, ec);
  return later && (ec || size <= 12);
}

// Set-aside files below folder.
uint64_t SetAsideFiles(const std::string& folder) {
  uint64_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().find(".damaged") != std::string::npos) ++n;
  }
  return n;
}

// A segment below the newest that has some of its four files but not all:
// a drop (which deletes them one by one) was cut short.
bool DropCutShort(const std::string& folder) {
  char sub[8];
  std::snprintf(sub, sizeof sub, "/%02X", kDatabase);
  std::map<uint32_t, int> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder + sub, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() < 18 || name[8] != '_' || name.compare(name.size() - 4, 4, ".dat") != 0) continue;
    ++files[uint32_t(std::strtoul(name.substr(0, 8).c_str(), nullptr, 16))];
  }
  if (files.size() < 2) return false;
  for (auto it = files.begin(); std::next(it) != files.end(); ++it) {
    if (it->second != 4) return true;
  }
  return false;
}

// Where the kill of a writer fell, from the lines it wrote and the files.
std::string PhaseOfKill(const std::vector<std::string>& lines, const std::string& folder) {
  if (DropCutShort(folder)) return "drop";
  std::string last;
  for (auto it = lines.rbegin(); it != lines.rend() && last.empty(); ++it) {
    if (it->empty()) continue;
    if ((*it)[0] == 'B') last = *it;
    else if ((*it)[0] == 'E' || (*it)[0] == 'O' || (*it)[0] == 'P') return "between calls";
  }
  std::istringstream in(last);
  std::string tag, call, phase, path;
  uint64_t before = 0;
  in >> tag >> call >> phase >> before >> path;
  if (phase == "create") {
    std::error_code ec;
    const uint64_t now = std::filesystem::file_size(path, ec);
    return !ec && now > before ? "split" : "create";
  }
  return phase.empty() ? "between calls" : phase;
}

// Everything acknowledged on one folder, by id.
class Ledger {
 public:
  // Takes the complete lines of one run; returns the failure line, if any.
  std::string Take(uint32_t run, const std::vector<std::string>& lines, bool* started, Figures* f) {
    std::string failure;
    *started = false;
    for (const std::string& line : lines) {
      std::istringstream in(line);
      char tag = 0;
      in >> tag;
      if (tag == 'I') {
        *started = true;
      } else if (tag == 'F') {
        failure = line;
      } else if (tag == 'E' || tag == 'O' || tag == 'P') {
        std::string idText, middle;
        uint32_t serial = 0;
        in >> idText;
        if (tag == 'O') in >> middle;
        in >> serial;
        uint64_t id = std::strtoull(idText.c_str(), nullptr, 16);
        if (tag == 'P') {
          auto it = items_.find(Key('O', id));
          if (it == items_.end() || it->second.serial != serial || it->second.run != run) {
            f->Problem("run " + std::to_string(run) + ": property acknowledged for an unknown object " + idText);
            continue;
          }
          it->second.property = true;
          ++f->properties;
          continue;
        }
        Acked a{tag, id, run, serial, middle == "g", false};
        auto [it, fresh] = items_.emplace(Key(tag, id), a);
        if (!fresh) {
          ++f->reusedIds;
          f->Problem("run " + std::to_string(run) + ": id " + idText + " handed out again (first in run " +
                     std::to_string(it->second.run) + " serial " + std::to_string(it->second.serial) + ")");
          it->second = a;
        }
        ++(tag == 'E' ? f->events : f->objects);
      }
    }
    return failure;
  }

  // Reads back every acknowledged item through a service on folder.
  void Check(Host* host, const std::string& folder, bool readOnly, const std::string& when, Figures* f) const {
    // Retention drops the oldest segments with their events and objects;
    // what lies at or above the first segment the writers left must all be
    // there. Read before this open: a writable open lists again the files
    // a drop cut short left below it (docs/segments.md).
    const uint32_t first = FirstSegmentId(folder);
    const bool frontDropped = first != 0 && FrontBeingDropped(folder, first);
    std::unique_ptr<Service> svc;
    ASSERT_EQ(host->CreateService(&svc, true), 0);
    ASSERT_EQ(svc->SetReportFolder(folder), 0);
    if (readOnly) {
      uint32_t one = 1;
      tessel::PropTransfer p{};
      p.position = reinterpret_cast<uint8_t*>(&one);
      p.bufferSize = 4;
      p.request = tessel::PROP_REQ_SET;
      ASSERT_EQ(svc->SetProperty(PROP_READ_ONLY, &p), 0);
    }
    const std::string how = when + (readOnly ? " (read-only)" : " (writable)");
    tResult r = svc->Initialize();
    if (Failed(r)) f->Problem(how + ": Initialize = " + Hex(uint32_t(r)));
    r = svc->api()->OpenFixedDatabase(kDatabase, kRecordSize);
    if (Failed(r)) f->Problem(how + ": OpenFixedDatabase = " + Hex(uint32_t(r)));
    iLogvane* api = svc->api();
    std::vector<char> buffer(kRecordSize);
    std::vector<char16_t> name(512);
    std::vector<char> value(512);
    for (const auto& [key, a] : items_) {
      const uint32_t segment = IdHigh(a.id) & 0x00FFFFFFu;
      if (!(a.kind == 'O' && a.global) && segment < first) continue;
      if (!(a.kind == 'O' && a.global) && frontDropped && segment == first) {
        ++f->inCutShortDrop;
        continue;
      }
      ++f->checks;
      const std::string what = how + ": run " + std::to_string(a.run) + " serial " + std::to_string(a.serial) + " ";
      if (a.kind == 'E') {
        uint32_t count = 0;
        r = api->GetEvents(kDatabase, IdLow(a.id), IdHigh(a.id), buffer.data(), kRecordSize, 1, &count, nullptr);
        if (Failed(r) || count != 1 || std::string(buffer.data(), kRecordSize) != RecordBytes(a.run, a.serial)) {
          ++f->lost;
          f->Problem(what + "event " + Hex(a.id, 16) + " lost or changed: " + Hex(uint32_t(r)) + " count " +
                     std::to_string(count));
        }
        continue;
      }
      uint32_t length = 0, type = 0;
      r = api->GetObjectName(IdLow(a.id), IdHigh(a.id), name.data(), uint32_t(name.size() * 2), &length, 0, &type);
      const std::u16string expected = ObjectName(a.run, a.serial, a.global);
      if (Failed(r) || std::u16string(name.data(), length / 2) != expected || type != kObjectType) {
        ++f->lost;
        f->Problem(what + "object " + Hex(a.id, 16) + " " + Ascii(expected) + " lost or renamed: " + Hex(uint32_t(r)) +
                   " " + Ascii(std::u16string(name.data(), length / 2)));
        continue;
      }
      if (a.property) {
        const std::string v = PropertyValue(a.run, a.serial);
        uint32_t got = uint32_t(value.size());
        r = api->GetObjectProperty(IdLow(a.id), IdHigh(a.id), value.data(), uint32_t(value.size()), &got, kPropertyKey);
        if (Failed(r) || got != v.size() || std::string(value.data(), v.size()) != v) {
          ++f->lost;
          f->Problem(what + "property of " + Hex(a.id, 16) + " lost or changed: " + Hex(uint32_t(r)));
        }
      }
    }
    (void)svc->Close();
  }

 private:
  static std::pair<char, uint64_t> Key(char kind, uint64_t id) { return {kind, id}; }
  std::map<std::pair<char, uint64_t>, Acked> items_;
};

TEST(CrashLoop, AcknowledgedItemsSurviveKills) {
  const uint64_t kills = EnvNumber("LOGVANE_CRASH_KILLS", 50);
  const uint64_t seed = EnvNumber("LOGVANE_CRASH_SEED", 0xC4A5, 16);
  const uint64_t perFolder = EnvNumber("LOGVANE_CRASH_KILLS_PER_FOLDER", 250);
  const uint64_t verifyEvery = EnvNumber("LOGVANE_CRASH_VERIFY_EVERY", 10);
  ASSERT_GT(perFolder, 0u);
  ASSERT_GT(verifyEvery, 0u);
  std::unique_ptr<Host> host;
  ASSERT_EQ(Host::Open(LinkedPlugin(), &host), 0);
  Moments moments(seed);
  Figures f;
  std::cout << "crash loop: seed " << Hex(seed) << ", " << kills << " kills\n";

  uint64_t done = 0;
  for (uint32_t folderNo = 0; done < kills; ++folderNo) {
    lgvtest::TempDir dir;
    const std::string folder = (dir.path() / "report").string();
    Ledger ledger;
    const uint64_t here = std::min<uint64_t>(perFolder, kills - done);
    for (uint64_t k = 0; k < here; ++k, ++done) {
      const uint32_t run = uint32_t(done);
      const long delay = moments.Delay();
      const uint64_t asideBefore = SetAsideFiles(folder);
      WriterProcess writer(LOGVANE_CRASH_WRITER_PATH, folder, run);
      ASSERT_TRUE(writer.started()) << "cannot start " << LOGVANE_CRASH_WRITER_PATH;
      // Killed only once it acknowledged work: synced by its first event.
      const bool working = writer.ReadUntilLine('E', 10000000);
      if (working) writer.ReadFor(delay);
      const bool killed = writer.KillAndCollect();
      const uint64_t asideAfter = SetAsideFiles(folder);
      if (asideAfter > asideBefore) {
        f.setAsides += asideAfter - asideBefore;
        ++f.killsByPhase["set-aside (by the restart)"];
      }
      if (killed) {
        ++f.kills;
        ++f.killsByPhase[working ? PhaseOfKill(writer.lines(), folder) : "before any acknowledgement"];
      }
      bool started = false;
      const std::string failure = ledger.Take(run, writer.lines(), &started, &f);
      if (!started && failure.empty()) ++f.killedInStartup;
      const std::string at = "kill " + std::to_string(done) + " (folder " + std::to_string(folderNo) + ", " +
                             std::to_string(delay) + " us)";
      if (!failure.empty()) {
        // Failing before the first event was stored is a failed restart;
        // later, the writer itself failed.
        const bool restart = !started || failure.find("first-AddEvent") != std::string::npos;
        ++(restart ? f.failedRestarts : f.writerFailures);
        ++f.failuresByStep[failure.substr(2)];
        f.Problem(at + ": writer said " + failure);
      } else if (!killed) {
        ++f.writerFailures;
        f.Problem(at + ": writer ended by itself, status " + std::to_string(writer.exitStatus()));
      }
      if ((done + 1) % verifyEvery == 0) ledger.Check(host.get(), folder, true, "after " + at, &f);
    }
    ledger.Check(host.get(), folder, true, "end of folder " + std::to_string(folderNo), &f);
    ledger.Check(host.get(), folder, false, "end of folder " + std::to_string(folderNo), &f);
  }

  std::cout << "crash loop: kills " << f.kills << " (in start-up " << f.killedInStartup << "), acknowledged events "
            << f.events << ", objects " << f.objects << ", properties " << f.properties << ", item checks " << f.checks
            << ", lost " << f.lost << ", ids handed out twice " << f.reusedIds << ", failed restarts "
            << f.failedRestarts << ", writer failures " << f.writerFailures << ", set-aside files " << f.setAsides
            << ", checks passed over in a drop cut short " << f.inCutShortDrop << "\n";
  for (const auto& [phase, n] : f.killsByPhase) std::cout << "crash loop: kills in " << phase << ": " << n << "\n";
  for (const auto& [step, n] : f.failuresByStep)
    std::cout << "crash loop: writer said F " << step << ": " << n << " times\n";
  RecordProperty("kills", std::to_string(f.kills));
  RecordProperty("acknowledged", std::to_string(f.events + f.objects + f.properties));
  RecordProperty("lost", std::to_string(f.lost));
  RecordProperty("failed_restarts", std::to_string(f.failedRestarts));
  // Kills that fell inside a call of the engine, not between two calls nor
  // before the writer was at work: the ones that test crash safety.
  uint64_t inCall = 0;
  for (const auto& [phase, n] : f.killsByPhase) {
    if (phase != "between calls" && phase != "before any acknowledgement" && phase.rfind("set-aside", 0) != 0)
      inCall += n;
  }
  std::cout << "crash loop: " << f.kills << " of " << kills << " rounds ended by the signal, " << inCall
            << " of them inside a call of the engine (" << (f.kills != 0 ? 100 * inCall / f.kills : 0) << "%)\n";
  RecordProperty("kills_inside_a_call", std::to_string(inCall));
  std::string shown;
  for (const auto& p : f.problems) shown += "\n  " + p;
  EXPECT_EQ(f.lost, 0u) << shown;
  EXPECT_EQ(f.reusedIds, 0u) << shown;
  EXPECT_EQ(f.failedRestarts, 0u) << shown;
  EXPECT_EQ(f.writerFailures, 0u) << shown;
  EXPECT_EQ(f.setAsides, 0u) << "a kill left something a restart took for damage" << shown;
  EXPECT_EQ(f.killedInStartup, 0u) << "a writer was killed before it acknowledged anything";
  EXPECT_GT(f.events, 0u) << "the writers acknowledged nothing: the kills came too early to test anything";
  EXPECT_EQ(f.kills, kills) << "rounds that did not end by the signal tested nothing";
  // On a loaded machine a writer is often put aside right after the write
  // of an acknowledgement wakes this process, so many kills land between
  // calls (42% inside a call seen with the suite running beside it, 98%
  // alone); fewer than a fifth inside would mean the kills miss the work.
  EXPECT_GE(5 * inCall, f.kills) << "nearly every kill fell between calls or before any work";
  if (!f.problems.empty())
    std::cout << "replay: LOGVANE_CRASH_SEED=" << Hex(seed) << " LOGVANE_CRASH_KILLS=" << kills << "\n";
}

}  // namespace
}  // namespace lgvcrash
