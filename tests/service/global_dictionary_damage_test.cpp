// Damage to one file of the global dictionary stays in that file: after it,
// the service starts, every object whose record and name survived reads back
// with the same name and properties, no old id comes to mean another object,
// new objects get ids above the old ones, find --create keeps working, and a
// damaged file that is not repaired is kept, set aside.

#include <algorithm>
#include <functional>
#include <set>

#include "object_test_support.h"

namespace lgvtest {
namespace {

namespace fs = std::filesystem;
using namespace logvane;

enum class Expect {
  INTACT,        // every old name and property reads back; the live file is as it was before the damage
  INTACT_NAMES,  // every old name and property reads back (the file may differ, e.g. a header end)
  SOME_LOST,     // names may be lost, never swapped; the damaged bytes are kept in "<file>.damaged"
  GONE,          // the file itself is gone or empty: nothing to keep
};

struct Damage {
  std::string what;
  std::string file;
  std::function<void(std::string&)> apply;
  Expect expect;
};

class GlobalDictionaryDamageTest : public ObjectServiceTest {
 protected:
  struct Object {
    uint64_t id;
    std::u16string name;
    std::string property;  // empty: none set
  };

  // Names, paths (with parents) and a few properties in the global
  // dictionary, through database 0.
  void Populate() {
    iLogvane* api = Open(dir_.str());
    ASSERT_NE(api, nullptr);
    for (int i = 0; i < 40; ++i) {
      const std::string path = "C:\\dir" + std::to_string(i % 4) + "\\file" + std::to_string(i);
      const std::u16string name = U16(i % 3 == 0 ? path : "obj" + std::to_string(i));
      uint64_t id = 0;
      ASSERT_EQ(Find(api, 0, 1, name, true, &id), 0);
      Object o{id, name, {}};
      if (i % 5 == 0) {
        o.property = "value-" + std::to_string(i);
        ASSERT_EQ(api->SetObjectProperty(IdLow(id), IdHigh(id), o.property.data(), uint32_t(o.property.size()), 7), 0);
      }
      objects_.push_back(o);
    }
    services_.clear();
    folder_ = Snapshot(dir_.path());
    for (const char* f : kFiles) original_[f] = ReadFile(dir_.path() / f);
  }

  // The folder as Populate left it (database 0's files too).
  void Restore() {
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
    for (const auto& [name, bytes] : folder_) {
      if (!name.empty() && name.back() == '/') {
        fs::create_directories(dir_.path() / name);
      } else {
        WriteBytes(name, bytes);
      }
    }
  }
  void WriteBytes(const std::string& name, const std::string& bytes) {
    std::ofstream f(dir_.path() / name, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
  }

  uint64_t MaxOldLow() const {
    uint64_t m = 0;
    for (const Object& o : objects_) m = std::max<uint64_t>(m, IdLow(o.id));
    return m;
  }

  static constexpr const char* kFiles[3] = {"g_objbt.dat", "g_objid.dat", "g_objdt.dat"};
  std::vector<Object> objects_;
  std::map<std::string, std::string> original_;
  std::map<std::string, std::string> folder_;
};

std::string Cut(const std::string& s, size_t n) { return s.substr(0, std::min(n, s.size())); }

std::vector<Damage> Damages(const std::map<std::string, std::string>& original) {
  std::vector<Damage> d;
  // One flipped bit in each header byte: a record-file field, the data
  // magic, the index magic and header size are repaired to their bytes;
  // the index's end is taken from the file, so the tree stays whole.
  const struct {
    const char* file;
    size_t bytes;
  } headers[] = {{"g_objid.dat", 12}, {"g_objdt.dat", 4}, {"g_objbt.dat", 16}};
  for (const auto& h : headers) {
    for (size_t at = 0; at < h.bytes; ++at) {
      const int bit = int(at * 3 % 8);
      const bool endField = std::string(h.file) == "g_objbt.dat" && at >= 8;
      d.push_back({std::string("bit ") + std::to_string(bit) + " of byte " + std::to_string(at), h.file,
                   [at, bit](std::string& s) { s[at] = char(uint8_t(s[at]) ^ (1u << bit)); },
                   endField ? Expect::INTACT_NAMES : Expect::INTACT});
    }
  }
  for (const char* f : {"g_objbt.dat", "g_objid.dat", "g_objdt.dat"}) {
    const std::string file = f;
    d.push_back({"appended junk", file, [](std::string& s) { s += std::string(100, '\xA5'); }, Expect::INTACT_NAMES});
    d.push_back({"zero length", file, [](std::string& s) { s.clear(); },
                 file == "g_objbt.dat" ? Expect::INTACT_NAMES : Expect::GONE});
    d.push_back({"deleted", file, nullptr, file == "g_objbt.dat" ? Expect::INTACT_NAMES : Expect::GONE});
  }
  const size_t records = original.at("g_objid.dat").size(), data = original.at("g_objdt.dat").size();
  d.push_back({"records cut inside record 20", "g_objid.dat", [](std::string& s) { s = Cut(s, 12 + 19 * 29 + 11); },
               Expect::SOME_LOST});
  d.push_back(
      {"records cut to the header's middle", "g_objid.dat", [](std::string& s) { s = Cut(s, 7); }, Expect::SOME_LOST});
  d.push_back({"data cut to half", "g_objdt.dat", [data](std::string& s) { s = Cut(s, data / 2); }, Expect::SOME_LOST});
  d.push_back(
      {"index cut inside the root", "g_objbt.dat", [](std::string& s) { s = Cut(s, 600); }, Expect::INTACT_NAMES});
  // Whole-header overwrites: nothing left that says whose file this is.
  // Headers are metadata: whole records vouch for the record file, and the
  // records that point into the data file for its magic.
  d.push_back({"records header overwritten", "g_objid.dat", [](std::string& s) { s.replace(0, 12, 12, 'x'); },
               Expect::INTACT_NAMES});
  d.push_back({"records header overwritten over a cut-off record", "g_objid.dat",
               [](std::string& s) {
                 s.replace(0, 12, 12, 'x');
                 s.append(5, 'y');
               },
               Expect::SOME_LOST});
  d.push_back(
      {"data magic overwritten", "g_objdt.dat", [](std::string& s) { s.replace(0, 4, "#!sh"); }, Expect::INTACT_NAMES});
  d.push_back({"index header overwritten", "g_objbt.dat", [](std::string& s) { s.replace(0, 16, 16, '\xFF'); },
               Expect::INTACT_NAMES});
  // Content: a run of root slots, one record, names.
  d.push_back({"root slots overwritten", "g_objbt.dat", [](std::string& s) { s.replace(16 + 4 * 40, 64, 64, '\xFF'); },
               Expect::INTACT_NAMES});
  d.push_back({"record 9 overwritten", "g_objid.dat", [](std::string& s) { s.replace(12 + 8 * 29, 29, 29, '\xEE'); },
               Expect::SOME_LOST});
  d.push_back({"names overwritten", "g_objdt.dat", [data](std::string& s) { s.replace(data / 3, 24, 24, 'Z'); },
               Expect::SOME_LOST});
  // Fields that would ask for gigabytes of padding: the file holding the
  // field is damaged (set aside), nothing is padded to them.
  d.push_back({"record 9's name offset at 1.2 GB", "g_objid.dat",
               [](std::string& s) { s.replace(12 + 8 * 29 + 16, 4, std::string("\0\0\0\x4A", 4)); },
               Expect::SOME_LOST});
  d.push_back({"a root slot naming record 2^25", "g_objbt.dat",
               [](std::string& s) {
                 for (size_t at = 16; at < 1040; at += 4) {
                   if (s[at] != 0 && (uint8_t(s[at + 3]) & 0x80) == 0) {
                     s[at + 3] = char(uint8_t(s[at + 3]) ^ 0x02);
                     return;
                   }
                 }
               },
               Expect::INTACT_NAMES});
  (void)records;
  return d;
}

TEST_F(GlobalDictionaryDamageTest, DamageStaysInTheDamagedFile) {
  ASSERT_NO_FATAL_FAILURE(Populate());
  std::map<std::u16string, uint64_t> oldIdOfName;
  std::set<uint64_t> oldIds;
  for (const Object& o : objects_) {
    oldIdOfName[o.name] = o.id;
    oldIds.insert(o.id);
  }
  const uint64_t maxOld = MaxOldLow();

  for (const Damage& damage : Damages(original_)) {
    SCOPED_TRACE(damage.file + ": " + damage.what);
    Restore();
    std::string damaged = original_[damage.file];
    if (damage.apply) {
      damage.apply(damaged);
      WriteBytes(damage.file, damaged);
    } else {
      fs::remove(dir_.path() / damage.file);
    }

    iLogvane* api = Open(dir_.str());
    ASSERT_NE(api, nullptr);

    // The other files are as they were, or grew at their end.
    for (const char* f : kFiles) {
      if (f == damage.file || (damage.file == "g_objid.dat" && std::string(f) == "g_objbt.dat")) continue;
      const std::string now = ReadFile(dir_.path() / f);
      EXPECT_TRUE(now.compare(0, original_[f].size(), original_[f]) == 0) << f;
    }
    // No file was padded for a damaged field: each is at most a few MiB
    // longer than before (what a lost tail's slack allows).
    for (const char* f : kFiles) {
      const size_t was = std::max(original_[f].size(), f == damage.file ? damaged.size() : size_t(0));
      EXPECT_LE(fs::exists(dir_.path() / f) ? fs::file_size(dir_.path() / f) : 0, was + (4u << 20)) << f;
    }
    // The damaged file: repaired in place, or kept beside a fresh one.
    const fs::path aside = dir_.path() / (damage.file + ".damaged");
    switch (damage.expect) {
      case Expect::INTACT:
        EXPECT_TRUE(ReadFile(dir_.path() / damage.file) == original_[damage.file]);
        EXPECT_FALSE(fs::exists(aside));
        break;
      case Expect::SOME_LOST:
        if (fs::exists(aside)) {
          EXPECT_TRUE(ReadFile(aside) == damaged);
        } else {
          // Kept in place: only grown (zero records or zero data past the cut).
          const std::string now = ReadFile(dir_.path() / damage.file);
          EXPECT_TRUE(now.compare(0, damaged.size(), damaged) == 0);
        }
        break;
      case Expect::INTACT_NAMES:
        if (fs::exists(aside)) {
          EXPECT_TRUE(ReadFile(aside) == damaged);
        }
        break;
      case Expect::GONE: break;
    }

    // Old ids: the same name, or none; never another object's. Checked
    // again once new objects took names and space.
    const bool intact = damage.expect == Expect::INTACT || damage.expect == Expect::INTACT_NAMES;
    std::map<std::u16string, uint64_t> idOfName = oldIdOfName;
    auto checkOldIds = [&](const char* when) {
      for (const Object& o : objects_) {
        tResult r = 0;
        const std::u16string name = NameOf(api, o.id, &r);
        if (intact) {
          EXPECT_EQ(name, o.name) << when << " " << U8(o.name);
        } else if (!name.empty() && name != o.name) {
          EXPECT_EQ(idOfName.count(name), 0u) << when << " " << U8(o.name) << " reads as " << U8(name);
        }
        if (intact && !o.property.empty()) {
          char value[64] = {};
          uint32_t length = 0;
          EXPECT_EQ(api->GetObjectProperty(IdLow(o.id), IdHigh(o.id), value, sizeof value, &length, 7), 0);
          EXPECT_EQ(std::string(value, length), o.property);
        }
      }
    };
    checkOldIds("at start");
    // New objects get ids above every old one.
    for (int i = 0; i < 5; ++i) {
      const std::u16string name = U16("C:\\new\\n" + std::to_string(i));
      uint64_t id = 0;
      ASSERT_EQ(Find(api, 0, 1, name, true, &id), 0);
      EXPECT_GT(IdLow(id), maxOld);
      // Found under the old C:, whose name may have been given up (zeros).
      const std::u16string read = NameOf(api, id);
      if (intact || read.find(u'\0') == std::u16string::npos) {
        EXPECT_EQ(read, name);
      }
      idOfName[name] = id;
      idOfName[u"C:\\new"] = id;
    }
    // find --create: an old name finds its own id, or a new one above the
    // old ones; never another old object's id.
    for (const Object& o : objects_) {
      uint64_t id = 0;
      ASSERT_EQ(Find(api, 0, 1, o.name, true, &id), 0) << U8(o.name);
      if (intact) {
        EXPECT_EQ(id, o.id) << U8(o.name);
      } else if (id != o.id) {
        EXPECT_GT(IdLow(id), maxOld) << U8(o.name);
      }
      // Damaged: whatever the damage left of the name (a given-up parent
      // reads as zeros), never another object's name.
      const std::u16string name = NameOf(api, id);
      if (intact) {
        EXPECT_EQ(name, o.name);
      } else if (name != o.name) {
        EXPECT_EQ(idOfName.count(name), 0u) << U8(o.name) << " found as " << U8(name);
      }
    }
    checkOldIds("after creating");
    services_.clear();
    // The next start finds nothing left to set aside.
    const auto before = Snapshot(dir_.path());
    ASSERT_NE(Open(dir_.str()), nullptr);
    services_.clear();
    EXPECT_EQ(Snapshot(dir_.path()), before);
  }
}

// Read-only: a repairable header is read as repaired and nothing is
// written.
TEST_F(GlobalDictionaryDamageTest, ReadOnlyStartChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(Populate());
  struct Case {
    const char* what;
    std::string file;
    size_t at;
    char value;
    bool opens;
  };
  const Case cases[] = {
      {"record file magic", "g_objid.dat", 1, 'X', true},
      {"data magic", "g_objdt.dat", 0, 'X', true},
      {"index header size", "g_objbt.dat", 5, 0x7F, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restore();
    std::string bytes = original_[c.file];
    bytes[c.at] = c.value;
    WriteBytes(c.file, bytes);
    const auto before = Snapshot(dir_.path());
    Service* svc = NewService(dir_.str(), true);
    ASSERT_NE(svc, nullptr);
    const tResult r = svc->Initialize();
    if (c.opens) {
      ASSERT_EQ(r, 0);
      for (const Object& o : objects_) EXPECT_EQ(NameOf(svc->api(), o.id), o.name);
    } else {
      EXPECT_EQ(r, LGV_E_CANNOT_OPEN);
    }
    services_.clear();
    EXPECT_EQ(Snapshot(dir_.path()), before);
  }
}

// Read-only, damage that a writer would set aside: the start still opens and
// changes nothing; events and segment objects read as they were, global ids
// answer LGV_E_CANNOT_OPEN (the dictionary cannot be opened), and one error trace
// line names the file.
TEST_F(GlobalDictionaryDamageTest, ReadOnlyStartWithoutTheGlobalDictionaryReadsEverythingElse) {
  ASSERT_NO_FATAL_FAILURE(Populate());
  // Database 5: events and a segment object beside the global ones.
  std::vector<uint64_t> events;
  uint64_t segmentObject = 0;
  {
    iLogvane* api = Open(dir_.str());
    ASSERT_NE(api, nullptr);
    ASSERT_EQ(api->OpenFixedDatabase(5, 8), 0);
    for (uint32_t i = 0; i < 6; ++i) {
      const uint64_t record = 0x0102030405060700ull + i;
      uint64_t id = 0;
      ASSERT_EQ(api->AddEvent(5, &record, 8, &id), 0);
      events.push_back(id);
    }
    ASSERT_EQ(Find(api, 5, 1, u"C:\\segment\\object", true, &segmentObject), 0);
    services_.clear();
    folder_ = Snapshot(dir_.path());
    for (const char* f : kFiles) original_[f] = ReadFile(dir_.path() / f);
  }
  struct Case {
    const char* what;
    std::string file;
    bool remove;  // deleted, else its header overwritten with foreign bytes over a cut-off record
  };
  const Case cases[] = {
      {"records header foreign over a cut-off record", "g_objid.dat", false},
      {"records deleted", "g_objid.dat", true},
      {"index deleted", "g_objbt.dat", true},
      {"data deleted", "g_objdt.dat", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restore();
    if (c.remove) {
      fs::remove(dir_.path() / c.file);
    } else {
      std::string bytes = original_[c.file];
      bytes.replace(0, 12, 12, 'x');
      bytes.append(5, 'y');
      WriteBytes(c.file, bytes);
    }
    const auto before = Snapshot(dir_.path());
    Service* svc = NewService(dir_.str(), true);
    ASSERT_NE(svc, nullptr);
    TraceCapture trace(host_.get(), 300);
    const tResult started = svc->Initialize();
    const std::vector<std::string> lines = trace.Stop();
    ASSERT_EQ(started, 0);
    size_t naming = 0;
    for (const std::string& l : lines) {
      if (l.find("global dictionary " + c.file) != std::string::npos) ++naming;
    }
    EXPECT_EQ(naming, 1u) << ::testing::PrintToString(lines);

    iLogvane* api = svc->api();
    ASSERT_EQ(api->OpenFixedDatabase(5, 8), 0);
    for (size_t i = 0; i < events.size(); ++i) {
      uint64_t record = 0;
      uint32_t count = 0;
      ASSERT_EQ(api->GetEvents(5, IdLow(events[i]), IdHigh(events[i]), &record, 8, 1, &count, nullptr), 0);
      EXPECT_EQ(count, 1u);
      EXPECT_EQ(record, 0x0102030405060700ull + i);
    }
    EXPECT_EQ(NameOf(api, segmentObject), u"C:\\segment\\object");
    for (const Object& o : objects_) {
      tResult r = 0;
      EXPECT_EQ(NameOf(api, o.id, &r), u"");
      EXPECT_EQ(r, LGV_E_CANNOT_OPEN);
      char value[8];
      uint32_t length = 0;
      EXPECT_EQ(api->GetObjectProperty(IdLow(o.id), IdHigh(o.id), value, sizeof value, &length, 7), LGV_E_CANNOT_OPEN);
    }
    uint64_t found = 1;
    EXPECT_EQ(Find(api, 0, 1, objects_.front().name, false, &found), LGV_E_CANNOT_OPEN);
    EXPECT_EQ(found, 0u);
    services_.clear();
    EXPECT_EQ(Snapshot(dir_.path()), before);
  }
}

// Global objects live in the global dictionary alone: database 0's segment
// files, through which they are looked up, may be damaged or gone without
// hiding one of them, read-only or writable.
TEST_F(GlobalDictionaryDamageTest, GlobalObjectsReadWithoutDatabaseZerosEvents) {
  ASSERT_NO_FATAL_FAILURE(Populate());
  for (const bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "read-only" : "writable");
    Restore();
    size_t removed = 0;
    for (const auto& e : fs::directory_iterator(dir_.path() / "00")) {
      const std::string name = e.path().filename().string();
      if (name.size() > 11 && name.compare(name.size() - 11, 11, "_events.dat") == 0) removed += fs::remove(e.path());
    }
    ASSERT_GT(removed, 0u);
    iLogvane* api = Open(dir_.str(), readOnly);
    ASSERT_NE(api, nullptr);
    for (const Object& o : objects_) {
      tResult r = 0;
      EXPECT_EQ(NameOf(api, o.id, &r), o.name) << "0x" << std::hex << uint32_t(r);
      uint64_t id = 0;
      EXPECT_EQ(Find(api, 0, 1, o.name, false, &id), 0);
      EXPECT_EQ(id, o.id);
      if (!o.property.empty()) {
        char value[64] = {};
        uint32_t length = 0;
        EXPECT_EQ(api->GetObjectProperty(IdLow(o.id), IdHigh(o.id), value, sizeof value, &length, 7), 0);
        EXPECT_EQ(std::string(value, length), o.property);
      }
    }
    services_.clear();
  }
}

}  // namespace
}  // namespace lgvtest
