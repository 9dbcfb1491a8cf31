// logvane watch and its disk budget: without --limit the report folder is
// kept within the lesser of 10% of its file system and 4 GiB, with daily
// segments; given limits replace that default whole; either way the limits
// are in limits.lvl and shown by stats and disk-usage, and a budget smaller
// than the activity drops the oldest segments while watching and keeps the
// newest events readable.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_runner.h"
#include "human_units.h"
#include "support/file_contents.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using clitest::RunCli;

constexpr uint64_t kGiB = 1ull << 30;

class CliWatchBudget : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tree());
    report_ = (dir_.path() / "report").string();
  }
  void TearDown() override {
    if (mounted_) {
      (void)::umount2(report_.c_str(), MNT_DETACH);
    }
  }
  std::string tree() const { return (dir_.path() / "tree").string(); }

  // The report folder on a tmpfs of its own of `bytes`; false when this
  // process may not mount (not root, or no mount namespace for it).
  bool MountSmallFileSystem(uint64_t bytes) {
    fs::create_directories(report_);
    std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", report_.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    mounted_ = true;
    return true;
  }

  std::unique_ptr<clitest::CliProcess> Start(std::vector<std::string> limits) {
    std::vector<std::string> args{"--folder", report_, "watch", tree(), "--backend", "inotify", "--for", "120s"};
    args.insert(args.end(), limits.begin(), limits.end());
    auto p = std::make_unique<clitest::CliProcess>(args);
    EXPECT_TRUE(p->WaitForLines(1)) << "the watcher did not start";
    return p;
  }
  void Stop(clitest::CliProcess* p) {
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Finish(false), 130);
  }

  nlohmann::json JsonLine(const std::vector<std::string>& args) {
    std::vector<std::string> full{"--folder", report_};
    full.insert(full.end(), args.begin(), args.end());
    full.insert(full.end(), {"-o", "json"});
    auto r = RunCli(full);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.lines.size(), 1u) << r.out;
    return r.lines.empty() ? nlohmann::json() : nlohmann::json::parse(r.lines[0]);
  }
  nlohmann::json Stats() { return JsonLine({"stats", "watch"}); }
  nlohmann::json DiskUsage() { return JsonLine({"disk-usage", "watch"}); }
  // Every byte of the report folder, as disk-usage totals it.
  uint64_t FolderBytes() {
    auto r = RunCli({"--folder", report_, "disk-usage", "-o", "json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& line : r.lines) {
      auto j = nlohmann::json::parse(line);
      if (j["scope"] == "total") return j["bytes"].get<uint64_t>();
    }
    ADD_FAILURE() << "no total in " << r.out;
    return 0;
  }

  // Creates, writes and deletes files in the tree, the newest kept; calls
  // sample() every `every` files. Returns the files that are left.
  std::vector<std::string> Churn(int files, int every, const std::function<void()>& sample) {
    std::vector<std::string> kept;
    for (int i = 0; i < files; ++i) {
      const std::string path = tree() + "/file-with-a-longer-name-" + std::to_string(i);
      { std::ofstream(path) << i; }
      if (i + 10 < files) {
        fs::remove(path);
      } else {
        kept.push_back(path);
      }
      if (i % every == every - 1) sample();
    }
    return kept;
  }

  // The newest events are readable: each kept file has its create, whose
  // file object names it. The name comes from the record's own segment
  // dictionary: a lookup by name would ask the newest segment, which after
  // a rotation at the end may hold no object of these files.
  void ExpectCreatesOf(const std::vector<std::string>& files) {
    auto r = RunCli({"--folder", report_, "events", "watch", "-n", "all", "-o", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> created;
    for (const std::string& line : r.lines) {
      auto j = nlohmann::json::parse(line);
      const auto& fields = j["fields"];
      // Every object a record names lives in the record's own segment, so
      // that retention never leaves a record whose names are gone.
      for (const char* key : {"file", "program", "other"}) {
        if (!fields[key].is_object()) continue;
        const uint64_t object = std::stoull(fields[key]["id"].get<std::string>(), nullptr, 16);
        EXPECT_EQ((object >> 32) & 0xFFFFFF, j["segment"].get<uint64_t>()) << key << " of " << line;
        EXPECT_TRUE(fields[key]["name"].is_string()) << key << " of " << line;
      }
      if (fields["kind"] == "create" && fields["file"].is_object() && fields["file"]["name"].is_string()) {
        created.insert(fields["file"]["name"].get<std::string>());
      }
    }
    for (const std::string& f : files) EXPECT_EQ(created.count(f), 1u) << f << " has no create that reads back";
  }

  uint64_t FirstSegment() {
    auto r = RunCli({"--folder", report_, "databases", "-o", "json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& line : r.lines) {
      auto j = nlohmann::json::parse(line);
      if (j["database"] == "watch") return j["first_segment"].get<uint64_t>();
    }
    ADD_FAILURE() << "no database watch in " << r.out;
    return 0;
  }

  lgvtest::TempDir dir_;
  std::string report_;
  bool mounted_ = false;
};

TEST_F(CliWatchBudget, DefaultBudgetIsRecordedAndShownByStatsAndDiskUsage) {
  auto p = Start({});
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(report_.c_str(), &vfs), 0);
  const uint64_t fileSystem = uint64_t(vfs.f_blocks) * vfs.f_frsize;
  const uint64_t budget = std::min(fileSystem / 10, 4 * kGiB);

  // Shown while the watcher runs, by both commands alike.
  nlohmann::json limits = Stats()["limits"];
  ASSERT_TRUE(limits.is_object()) << limits;
  EXPECT_EQ(DiskUsage()["limits"], limits);
  EXPECT_EQ(limits["set_by"], "watch");
  EXPECT_EQ(limits["budget"], budget);
  EXPECT_EQ(limits["file_system_bytes"], fileSystem);
  EXPECT_EQ(limits["segment_age"], 86400) << "segments rotate daily";
  const uint64_t total = limits["total_bytes"].get<uint64_t>();
  const uint64_t segment = limits["segment_bytes"].get<uint64_t>();
  // What the byte limit does not count is off the budget: the folder as it
  // is now plus the database's limit stays within it.
  EXPECT_LE(total + FolderBytes(), budget);
  // Segments small enough that dropping whole ones keeps within the limit.
  EXPECT_LE(segment * 8, total);
  for (const char* other : {"total_events", "oldest_age", "segment_events", "service_bytes"}) {
    EXPECT_FALSE(limits.contains(other)) << other;
  }

  auto exact = RunCli({"--folder", report_, "stats", "watch", "--bytes"});
  EXPECT_NE(exact.out.find(
                "limits of watch: total-bytes=" + std::to_string(total) + " segment-bytes=" + std::to_string(segment) +
                " segment-age=86400 (set by watch: the "
                "default budget, " +
                std::to_string(budget) + " bytes for a file system of " + std::to_string(fileSystem) + " bytes)"),
            std::string::npos)
      << exact.out;
  auto text = RunCli({"--folder", report_, "stats", "watch"});
  EXPECT_NE(text.out.find("limits of watch: total-bytes=" + lgvcli::FormatSize(total) +
                          " segment-bytes=" + lgvcli::FormatSize(segment) +
                          " segment-age=1d (set by watch: the "
                          "default budget, " +
                          lgvcli::FormatSize(budget) + " for a file system of " + lgvcli::FormatSize(fileSystem) + ")"),
            std::string::npos)
      << text.out;
  Stop(p.get());

  // The file's bytes, as its page gives them; still there after the run.
  EXPECT_EQ(lgvtest::ReadFile(report_ + "/watch/limits.lvl"),
            "logvane-limits 1\nset-by=watch\nbudget=" + std::to_string(budget) +
                "\nfile-system-bytes=" + std::to_string(fileSystem) + "\ntotal-bytes=" + std::to_string(total) +
                "\nsegment-bytes=" + std::to_string(segment) + "\nsegment-age=86400\n");
  EXPECT_EQ(Stats()["limits"], limits);

  // A file that is not a limits file is said, and shown as none.
  { std::ofstream(report_ + "/watch/limits.lvl") << "logvane-limits 1\ntotal-bytes=lots\n"; }
  auto damaged = RunCli({"--folder", report_, "stats", "watch", "-o", "json"});
  EXPECT_EQ(damaged.exitCode, 0) << damaged.err;
  EXPECT_NE(damaged.err.find("limits.lvl"), std::string::npos) << damaged.err;
  ASSERT_EQ(damaged.lines.size(), 1u);
  EXPECT_TRUE(nlohmann::json::parse(damaged.lines[0])["limits"].is_null()) << damaged.out;
}

// The default budget on a file system small enough to fill: 10% of 16 MiB.
// The whole folder stays within it while watching and after; old segments
// go, the newest events stay.
TEST_F(CliWatchBudget, DefaultBudgetKeepsTheFolderWithinTenPercentOfASmallFileSystem) {
  constexpr uint64_t kFileSystem = 16ull << 20;
  if (!MountSmallFileSystem(kFileSystem)) GTEST_SKIP() << "no tmpfs mount here (needs root)";
  constexpr uint64_t kBudget = kFileSystem / 10;
  auto p = Start({});
  ASSERT_EQ(Stats()["limits"]["budget"], kBudget);
  uint64_t most = 0;
  auto kept = Churn(12000, 1500, [&] { most = std::max(most, FolderBytes()); });
  Stop(p.get());
  most = std::max(most, FolderBytes());
  EXPECT_LE(most, kBudget);
  EXPECT_GT(FirstSegment(), 1u) << "the activity outgrew the budget: old segments must have gone";
  ExpectCreatesOf(kept);
}

// Given limits replace the default whole (no daily rotation, no budget),
// and a byte limit far below the activity holds while watching.
TEST_F(CliWatchBudget, GivenLimitsReplaceTheDefaultAndForceRetentionWhileWatching) {
  constexpr uint64_t kLimit = 192 * 1024;
  auto p = Start({"--limit", "total-bytes=192K", "--limit", "segment-bytes=16K"});
  nlohmann::json expected = {{"set_by", "watch"},
                             {"budget", nullptr},
                             {"file_system_bytes", nullptr},
                             {"total_bytes", kLimit},
                             {"segment_bytes", 16384}};
  EXPECT_EQ(Stats()["limits"], expected);
  EXPECT_EQ(DiskUsage()["limits"], expected);
  uint64_t most = 0;
  auto kept = Churn(6000, 500, [&] { most = std::max(most, Stats()["bytes"].get<uint64_t>()); });
  Stop(p.get());
  most = std::max(most, Stats()["bytes"].get<uint64_t>());
  // Retention compares before each append: the limit may be passed by what
  // one event adds (its record and its names), never by more.
  EXPECT_LE(most, kLimit + 8192);
  EXPECT_GT(FirstSegment(), 1u);
  ExpectCreatesOf(kept);
  EXPECT_EQ(lgvtest::ReadFile(report_ + "/watch/limits.lvl"),
            "logvane-limits 1\nset-by=watch\ntotal-bytes=196608\nsegment-bytes=16384\n");
}

// Segments that fill in fewer records than the watcher stores at once
// (it stores up to 16 in one call): every record still names objects of
// its own segment, and each kept file's create reads back.
TEST_F(CliWatchBudget, SegmentsSmallerThanAStoreKeepEachRecordsNamesInItsSegment) {
  auto p = Start({"--limit", "segment-events=5"});
  auto kept = Churn(400, 100, [] {});
  Stop(p.get());
  ExpectCreatesOf(kept);
}

}  // namespace
