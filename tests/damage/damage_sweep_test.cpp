// The damage sweep: one file of a populated report folder is damaged (bit
// flips, overwrites, truncation, junk appended, zero length, deletion,
// header fields), then the command line runs read-only and writing commands
// over the folder. Afterwards every event and object that did not live in
// the damaged file must read back with the same bytes, name, type and
// properties (through the command line and the embedding API, read-only and
// writable), a read-only run must change no byte, and no other file may
// change except by appends.
//
// Environment:
//   LOGVANE_SWEEP_TRIALS=N   trials per file kind and mutation (default 1)
//   LOGVANE_SWEEP_SEED=X     base seed (hexadecimal) of all trials
//   LOGVANE_SWEEP_REPLAY=KIND:MUTATION:SEED   run just that trial (printed on failure)
//   LOGVANE_SWEEP_MUTATION=NAME  that mutation class alone (e.g. header-only)

#include <gtest/gtest.h>

#include <map>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "damage/file_damage.h"
#include "damage/intact_check.h"
#include "damage/sweep_folder.h"
#include "dictionary/object_record.h"
#include "logvane/embed.h"
#include "storage/record_file_format.h"
#include "support/test_env.h"

namespace lgvdamage {
namespace {

namespace fs = std::filesystem;
using namespace logvane;

constexpr const char* kKinds[] = {"segments.dat", "events.dat",  "objbt.dat",   "objid.dat",
                                  "objdt.dat",    "g_objbt.dat", "g_objid.dat", "g_objdt.dat"};

uint64_t EnvHex(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return std::strtoull(v, nullptr, 16);
}

std::string Hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
  return buf;
}

std::string Id16(uint64_t id) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(id));
  return buf;
}

std::string Ascii(const std::u16string& s) { return std::string(s.begin(), s.end()); }

uint64_t TrialSeed(uint64_t base, const std::string& kind, Mutation m, uint64_t trial) {
  uint64_t h = 1469598103934665603ull;
  for (char c : kind) h = (h ^ uint8_t(c)) * 1099511628211ull;
  SeededRandom mix(base ^ h ^ (uint64_t(m) << 40) ^ (trial << 48) ^ trial);
  return mix.Next();
}

// The populated folder, built once per program and copied for each trial.
struct Template {
  lgvtest::TempDir dir;
  std::string folder;
  SweepContent content;
  FolderFiles files;
  std::string error;
  // Global records 1..this hold the start-up objects ("System", "Xev", the
  // host object's path), made by the first Initialize before anything else.
  uint64_t startupRecords = 0;
};

// The records the first Initialize of host makes in a new folder: the
// start-up objects, before anything else.
uint64_t StartupRecords(Host* host) {
  lgvtest::TempDir dir;
  const std::string folder = (dir.path() / "report").string();
  {
    std::unique_ptr<Service> svc;
    if (Failed(host->CreateService(&svc, true)) || Failed(svc->SetReportFolder(folder)) || Failed(svc->Initialize()))
      return 0;
    (void)svc->Close();
  }
  std::error_code ec;
  const uint64_t size = fs::file_size(fs::path(folder) / "g_objid.dat", ec);
  if (ec || size < lgv::record_file_format::HEADER_SIZE) return 0;
  return (size - lgv::record_file_format::HEADER_SIZE) / lgv::objrec::RECORD_SIZE;
}

// The plug-in keeps process-wide state (the global dictionary): one host for
// the whole program, and the template built once with it; both go when the
// program's tests are done.
class SweepEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete template_;
    template_ = nullptr;
    host_.reset();
  }
  static Host* SharedHost() {
    if (host_ == nullptr) {
      // The command line's own path, so that the host object registered at
      // start-up is the one the command line registers: a writable open
      // through either then creates no object.
      HostOptions options = LinkedPlugin();
      options.hostPath = LOGVANE_CLI_PATH;
      (void)Host::Open(options, &host_);
    }
    return host_.get();
  }
  static Template& GetTemplate() {
    if (template_ == nullptr) {
      template_ = new Template;
      template_->folder = (template_->dir.path() / "report").string();
      if (SharedHost() == nullptr) {
        template_->error = "no host";
      } else {
        template_->error = BuildSweepFolder(SharedHost(), template_->folder, SweepShape{}, &template_->content);
      }
      template_->files = SnapshotFiles(template_->folder);
      if (template_->error.empty()) template_->startupRecords = StartupRecords(SharedHost());
    }
    return *template_;
  }

 private:
  static inline std::unique_ptr<Host> host_;
  static inline Template* template_ = nullptr;
};
[[maybe_unused]] ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SweepEnvironment);

Host* SharedHost() { return SweepEnvironment::SharedHost(); }
Template& GetTemplate() { return SweepEnvironment::GetTemplate(); }

bool IsKind(const std::string& rel, const std::string& kind) {
  std::string name = fs::path(rel).filename().string();
  if (kind.rfind("g_", 0) == 0 || kind == "segments.dat") return name == kind;
  return name.size() == 9 + kind.size() && name[8] == '_' && name.compare(9, std::string::npos, kind) == 0;
}

DamagedFile Describe(const std::string& rel, const std::string& kind) {
  DamagedFile f;
  f.relPath = rel;
  f.kind = kind;
  f.global = kind.rfind("g_", 0) == 0;
  f.segmentList = kind == "segments.dat";
  if (!f.global) f.owner.folder = fs::path(rel).parent_path().string();
  if (!f.global && !f.segmentList) {
    f.owner.segment = uint32_t(std::strtoul(fs::path(rel).filename().string().substr(0, 8).c_str(), nullptr, 16));
  }
  return f;
}

// One trial's findings, printed together so a failure names everything.
struct TrialReport {
  std::string header;  // kind, mutation, seed, file, what was done
  CheckTally items;
  CheckTally reader;                  // the engine's records that a reader of the formats must find too
  std::vector<std::string> problems;  // files changed, commands that died, opens that failed
  bool Clean() const { return items.lost == 0 && reader.lost == 0 && problems.empty(); }
};

class Trial {
 public:
  Trial(const Template& t, const DamagedFile& damaged) : t_(t), damaged_(damaged) {
    folder_ = (dir_.path() / "report").string();
    std::error_code ec;
    fs::copy(t.folder, folder_, fs::copy_options::recursive, ec);
    if (ec) report_.problems.push_back("copy: " + ec.message());
  }
  const std::string& folder() const { return folder_; }
  TrialReport& report() { return report_; }

  // The read-only commands, the writable reads, then the writing commands,
  // each stage checked against the files as they were after the damage.
  void Run() {
    const FolderFiles damaged = SnapshotFiles(folder_);
    ReadOnlyStage();
    for (const auto& p : CompareUnchanged(damaged, SnapshotFiles(folder_))) {
      report_.problems.push_back("read-only run: " + p);
    }
    ReadingStage();
    const FolderFiles afterReading = SnapshotFiles(folder_);
    for (const auto& p :
         CompareAppendsOnly(damaged, afterReading, damaged_.relPath, StartupRewritable(damaged, afterReading))) {
      report_.problems.push_back("after reading: " + p);
    }
    const size_t readingProblems = report_.problems.size();
    WritingStage();
    for (const auto& p : CompareAppendsOnly(damaged, SnapshotFiles(folder_), damaged_.relPath, Rewritable(damaged))) {
      // A file already found changed after reading is named once.
      const std::string file = p.substr(0, p.find(' ', 5));
      bool known = false;
      for (size_t i = 0; i < readingProblems && !known; ++i)
        known = report_.problems[i].find(file + " ") != std::string::npos;
      if (!known) report_.problems.push_back("after writing: " + p);
    }
    IndependentReaderStage();
  }

  // A reader that follows the formats alone (from the first id while
  // events.dat exists) finds every record the engine still reads.
  void IndependentReaderStage() {
    for (const SweepDatabase& db : t_.content.databases) {
      std::string problem;
      const auto walked = WalkByFormats((fs::path(folder_) / db.folder).string(), db.index, db.recordSize, &problem);
      if (!problem.empty()) report_.problems.push_back("independent reader: " + problem);
      clitest::CliResult r = Cli({"events", db.cliName, "-n", "all"}, true);
      report_.reader.Merge(CheckIndependentReader(r.out, walked, "independent reader " + db.cliName));
    }
  }

 private:
  clitest::CliResult Cli(std::vector<std::string> args, bool readOnly) {
    std::vector<std::string> full = {"--folder", folder_};
    if (readOnly) full.push_back("--read-only");
    full.insert(full.end(), args.begin(), args.end());
    clitest::CliResult r = clitest::RunCli(full);
    if (r.exitCode < 0) {
      std::string shown;
      for (const auto& a : args) shown += " " + a;
      report_.problems.push_back(std::string("logvane") + (readOnly ? " --read-only" : "") + shown +
                                 " did not exit normally (signal or hang)");
    }
    return r;
  }

  void CliEvents(bool readOnly) {
    for (const SweepDatabase& db : t_.content.databases) {
      clitest::CliResult r = Cli({"events", db.cliName, "-n", "all"}, readOnly);
      report_.items.Merge(CheckCliEvents(r.out, t_.content, db, damaged_,
                                         std::string(readOnly ? "cli --read-only" : "cli") + " events " + db.cliName));
    }
    (void)Cli({"stats", "all"}, readOnly);
  }

  // `name ID` of one intact global object and one intact segment object.
  void CliNames(bool readOnly) {
    bool global = false, segment = false;
    for (const SweepObject& o : t_.content.objects) {
      bool isGlobal = o.database == 0;
      if ((isGlobal ? global : segment) || MayBeLost(damaged_, o.owner, isGlobal)) continue;
      (isGlobal ? global : segment) = true;
      clitest::CliResult r = Cli({"name", Id16(o.id)}, readOnly);
      ++report_.items.checked;
      if (r.exitCode != 0 || r.lines.empty() || r.lines[0] != Ascii(o.name)) {
        report_.items.Lose(std::string("cli") + (readOnly ? " --read-only" : "") + " name", "object " + Id16(o.id),
                           Ascii(o.name) + ": exit " + std::to_string(r.exitCode) + ", " +
                               (r.lines.empty() ? std::string("no output") : r.lines[0]) + " " + r.err);
      }
      if (global && segment) break;
    }
  }

  // The embedding API over the folder: open, read every intact item, close.
  void CheckThroughApi(bool readOnly, const std::string& label) {
    std::unique_ptr<Service> svc;
    if (Failed(SharedHost()->CreateService(&svc, true)) || Failed(svc->SetReportFolder(folder_))) {
      report_.problems.push_back(label + ": no service");
      return;
    }
    if (readOnly) {
      uint32_t one = 1;
      tessel::PropTransfer p{};
      p.position = reinterpret_cast<uint8_t*>(&one);
      p.bufferSize = 4;
      p.request = tessel::PROP_REQ_SET;
      (void)svc->SetProperty(PROP_READ_ONLY, &p);
    }
    tResult r = svc->Initialize();
    if (Failed(r)) report_.problems.push_back(label + ": Initialize = 0x" + Hex(uint32_t(r)));
    r = OpenSweepDatabases(svc->api(), t_.content);
    if (Failed(r)) report_.problems.push_back(label + ": opening the databases = 0x" + Hex(uint32_t(r)));
    report_.items.Merge(CheckIntactItems(svc->api(), t_.content, damaged_, label));
    (void)svc->Close();
  }

  void ReadOnlyStage() {
    CliEvents(true);
    CliNames(true);
    CheckThroughApi(true, "api read-only");
  }

  void ReadingStage() {
    CliEvents(false);
    CliNames(false);
    CheckThroughApi(false, "api writable");
  }

  void WritingStage() {
    for (const SweepDatabase& db : t_.content.databases) {
      (void)Cli({"add", db.cliName, "--hex", std::string(db.recordSize * 2, 'C')}, false);
    }
    (void)Cli({"find", "0", "file", "/sweep/global", "--create"}, false);
    (void)Cli({"find", t_.content.databases.front().cliName, "file", "/sweep/segment", "--create"}, false);
    CheckThroughApi(false, "api after writing");
    CliNames(false);
  }

  // The writable Initialize of the reading stage makes the start-up objects
  // ("System", "Xev", the host object) when the global dictionary lacks
  // them: a writer's object creation, which updates the global index and
  // data in place by design. It lacks them when the records holding them
  // were given up: g_objid.dat gone, cut short of its first two records, or
  // set aside by that open, or one of those records damaged.
  std::set<std::string> StartupRewritable(const FolderFiles& before, const FolderFiles& after) const {
    if (damaged_.kind != "g_objid.dat") return {};
    const auto original = t_.files.find(damaged_.relPath);
    if (original == t_.files.end() || t_.startupRecords == 0) return {};
    const size_t end = lgv::record_file_format::HEADER_SIZE + t_.startupRecords * lgv::objrec::RECORD_SIZE;
    auto it = before.find(damaged_.relPath);
    bool givenUp = it == before.end() || it->second.size() < end ||
                   it->second.compare(lgv::record_file_format::HEADER_SIZE, end - lgv::record_file_format::HEADER_SIZE,
                                      original->second, lgv::record_file_format::HEADER_SIZE,
                                      end - lgv::record_file_format::HEADER_SIZE) != 0;
    for (auto a = after.lower_bound(damaged_.relPath + ".damaged");
         a != after.end() && a->first.rfind(damaged_.relPath + ".damaged", 0) == 0; ++a) {
      if (before.count(a->first) == 0) givenUp = true;
    }
    if (!givenUp) return {};
    return {"g_objbt.dat", "g_objdt.dat"};
  }

  // Files the writing stage updates in place by design: the global
  // dictionary's index and data, and those of the newest segment of the
  // database that `find` writes into.
  std::set<std::string> Rewritable(const FolderFiles& before) const {
    std::set<std::string> files = {"g_objbt.dat", "g_objdt.dat"};
    const std::string& folder = t_.content.databases.front().folder;
    std::string newest;
    for (const auto& [rel, bytes] : before) {
      if (fs::path(rel).parent_path() == folder && IsKind(rel, "events.dat") && rel > newest) newest = rel;
    }
    if (!newest.empty()) {
      std::string prefix = newest.substr(0, newest.size() - std::string("events.dat").size());
      files.insert(prefix + "objbt.dat");
      files.insert(prefix + "objdt.dat");
    }
    return files;
  }

  const Template& t_;
  DamagedFile damaged_;
  lgvtest::TempDir dir_;
  std::string folder_;
  TrialReport report_;
};

// Runs one trial; a failure prints everything found and the replay line.
TrialReport RunTrial(const std::string& kind, Mutation m, uint64_t seed) {
  const Template& t = GetTemplate();
  std::vector<std::string> candidates;
  for (const auto& [rel, bytes] : t.files) {
    if (IsKind(rel, kind)) candidates.push_back(rel);
  }
  TrialReport report;
  report.header = "kind " + kind + ", mutation " + std::string(MutationName(m)) + ", seed " + Hex(seed);
  if (candidates.empty()) {
    report.problems.push_back("no file of this kind in the populated folder");
    return report;
  }
  SeededRandom pick(seed ^ 0xF11Eull);
  const std::string rel = candidates[size_t(pick.Below(candidates.size()))];
  DamagedFile described = Describe(rel, kind);
  described.headerOnly = TouchesHeaderOnly(m);
  Trial trial(t, described);
  std::string what = DamageFile((fs::path(trial.folder()) / rel).string(), m, seed);
  report.header += ", file " + rel + ": " + what;
  if (what.rfind("error:", 0) == 0) {
    report.problems.push_back("could not damage the file");
    return report;
  }
  trial.Run();
  TrialReport& r = trial.report();
  r.header = report.header;
  return r;
}

void ExpectClean(const TrialReport& r, const std::string& kind, Mutation m, uint64_t seed) {
  if (r.Clean()) return;
  std::string text = r.header + "\n  intact item reads " + std::to_string(r.items.checked) + ", failed " +
                     std::to_string(r.items.lost) + ", distinct intact items lost " +
                     std::to_string(r.items.lostItems.size());
  for (const CheckTally* tally : {&r.items, &r.reader}) {
    for (const auto& [path, n] : tally->lostByPath) {
      text += "\n  lost through " + path + ": " + std::to_string(n);
      for (const auto& e : tally->examples.at(path)) text += "\n    e.g. " + e;
    }
  }
  for (const auto& p : r.problems) text += "\n  " + p;
  text += "\n  replay: LOGVANE_SWEEP_REPLAY=" + kind + ":" + std::string(MutationName(m)) + ":" + Hex(seed);
  ADD_FAILURE() << text;
}

class DamageSweep : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_NE(SharedHost(), nullptr);
    ASSERT_EQ(GetTemplate().error, "") << "populating the folder failed";
  }
};

// The harness itself: an undamaged folder reads back whole through every
// path and no file changes except where writing is expected. Without this,
// a loss in the sweep could be the harness's own.
TEST_F(DamageSweep, UndamagedFolderReadsBackWhole) {
  const Template& t = GetTemplate();
  EXPECT_GE(t.content.objects.size(), 3000u);
  EXPECT_GE(t.content.events.size(), 300u);
  std::set<uint32_t> segments;
  for (const SweepEvent& ev : t.content.events) segments.insert(ev.owner.segment);
  EXPECT_GE(segments.size(), 5u) << "the databases did not rotate";
  DamagedFile none;  // no file damaged: nothing may be lost
  none.segmentList = true;
  none.relPath = "-";
  Trial trial(t, none);
  trial.Run();
  std::cout << "undamaged: intact items checked " << trial.report().items.checked << ", start-up global records "
            << GetTemplate().startupRecords << "\n";
  EXPECT_TRUE(trial.report().Clean())
      << "lost " << trial.report().items.lost << ": "
      << (trial.report().items.examples.empty() ? std::string() : trial.report().items.examples.begin()->second.front())
      << (trial.report().problems.empty() ? std::string() : " / " + trial.report().problems[0]);
  EXPECT_GT(trial.report().items.checked, 3u * (t.content.events.size() + t.content.objects.size()));
}

TEST_P(DamageSweep, IntactItemsSurvive) {
  const std::string kind = GetParam();
  const char* replay = std::getenv("LOGVANE_SWEEP_REPLAY");
  if (replay != nullptr && *replay != '\0') {
    std::string spec = replay;
    size_t a = spec.find(':'), b = spec.rfind(':');
    Mutation m;
    if (a == std::string::npos || a == b) GTEST_SKIP() << "LOGVANE_SWEEP_REPLAY is KIND:MUTATION:SEED";
    if (spec.substr(0, a) != kind) GTEST_SKIP() << "replaying another kind";
    ASSERT_TRUE(MutationByName(spec.substr(a + 1, b - a - 1), &m)) << spec;
    uint64_t seed = std::strtoull(spec.substr(b + 1).c_str(), nullptr, 16);
    TrialReport r = RunTrial(kind, m, seed);
    std::cout << r.header << "\n";
    ExpectClean(r, kind, m, seed);
    return;
  }
  const char* trialsText = std::getenv("LOGVANE_SWEEP_TRIALS");
  const uint64_t trials = trialsText != nullptr && *trialsText != '\0' ? std::strtoull(trialsText, nullptr, 10) : 1;
  const uint64_t base = EnvHex("LOGVANE_SWEEP_SEED", 0x5EED);
  uint64_t count = 0, failed = 0, checked = 0, lost = 0, lostItems = 0, walkedChecked = 0, walkedLost = 0;
  uint64_t inside = 0;
  // Per mutation class: trials, intact item reads (of them inside the
  // damaged file), distinct intact items lost.
  struct ClassTally {
    uint64_t trials = 0, checked = 0, inside = 0, lostItems = 0;
  };
  std::map<std::string_view, ClassTally> byClass;
  // LOGVANE_SWEEP_MUTATION=NAME: that mutation class alone.
  const char* only = std::getenv("LOGVANE_SWEEP_MUTATION");
  for (uint64_t trial = 0; trial < trials; ++trial) {
    for (Mutation m : kAllMutations) {
      if (only != nullptr && *only != '\0' && MutationName(m) != only) continue;
      if (!MutationAppliesTo(m, kind)) continue;
      const uint64_t seed = TrialSeed(base, kind, m, trial);
      TrialReport r = RunTrial(kind, m, seed);
      ++count;
      checked += r.items.checked;
      inside += r.items.inside;
      lost += r.items.lost;
      lostItems += r.items.lostItems.size();
      walkedChecked += r.reader.checked;
      walkedLost += r.reader.lost;
      if (!r.Clean()) ++failed;
      ClassTally& c = byClass[MutationName(m)];
      ++c.trials;
      c.checked += r.items.checked;
      c.inside += r.items.inside;
      c.lostItems += r.items.lostItems.size();
      ExpectClean(r, kind, m, seed);
    }
  }
  for (const auto& [name, c] : byClass) {
    std::cout << "damage sweep " << kind << " / " << name << ": trials " << c.trials << ", intact item reads "
              << c.checked << " (inside the damaged file " << c.inside << "), intact items lost " << c.lostItems
              << "\n";
  }
  std::cout << "damage sweep " << kind << ": trials " << count << ", failed " << failed << ", intact item reads "
            << checked << " (of items inside the damaged file " << inside << "), failed reads " << lost
            << ", intact items lost " << lostItems << ", records the independent reader checked " << walkedChecked
            << ", missed " << walkedLost << "\n";
  RecordProperty("trials", std::to_string(count));
  RecordProperty("intact_checked", std::to_string(checked));
  RecordProperty("intact_lost", std::to_string(lostItems));
}

// Damage that the seeded sweep meets only now and then, named so that every
// run tries it: header fields that decide how much to read or where a
// database starts, and files missing at the old, middle and newest segment.
TEST_F(DamageSweep, NamedCases) {
  struct Case {
    const char* what;
    const char* file;
    const char* kind;
    int offset;  // field to set, or -1: use the mutation
    uint32_t value;
    Mutation mutation;
  };
  const Case cases[] = {
      {"record size beyond any record file", "05/segments.dat", "segments.dat", 8, 0xFFFFFFFFu, Mutation::kDelete},
      {"first id pointing into the middle", "07/segments.dat", "segments.dat", 4, 6, Mutation::kDelete},
      {"global identifier file's record size one bit off", "g_objid.dat", "g_objid.dat", 8, 0x1C, Mutation::kDelete},
      {"old segment's events magic cleared", "05/00000001_events.dat", "events.dat", 0, 0, Mutation::kDelete},
      {"oldest segment's events deleted", "photos/00000001_events.dat", "events.dat", -1, 0, Mutation::kDelete},
      {"middle segment's identifier file emptied", "07/00000007_objid.dat", "objid.dat", -1, 0, Mutation::kZeroLength},
      {"newest segment's index deleted", "05/00000008_objbt.dat", "objbt.dat", -1, 0, Mutation::kDelete},
      {"segment data file's magic cleared", "07/00000003_objdt.dat", "objdt.dat", 0, 0, Mutation::kDelete},
  };
  const Template& t = GetTemplate();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(t.files.count(c.file), 1u) << c.file << " is not in the populated folder";
    Trial trial(t, Describe(c.file, c.kind));
    const std::string path = (fs::path(trial.folder()) / c.file).string();
    const std::string done =
        c.offset >= 0 ? SetField(path, size_t(c.offset), c.value) : DamageFile(path, c.mutation, 0);
    ASSERT_NE(done.rfind("error:", 0), 0u) << done;
    trial.Run();
    TrialReport& r = trial.report();
    r.header = std::string(c.what) + ", file " + c.file + ": " + done;
    if (r.Clean()) continue;
    std::string text = r.header + "\n  distinct intact items lost " + std::to_string(r.items.lostItems.size());
    for (const CheckTally* tally : {&r.items, &r.reader}) {
      for (const auto& [path, n] : tally->lostByPath) {
        text += "\n  lost through " + path + ": " + std::to_string(n);
        for (const auto& e : tally->examples.at(path)) text += "\n    e.g. " + e;
      }
    }
    for (const auto& p : r.problems) text += "\n  " + p;
    ADD_FAILURE() << text;
  }
}

INSTANTIATE_TEST_SUITE_P(FileKinds, DamageSweep, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param; *c != '\0'; ++c) name += std::isalnum(*c) ? *c : '_';
                           return name;
                         });

}  // namespace
}  // namespace lgvdamage
