// The object queries of a database: full names with their separators and
// buffer limits, object info, properties, and which segment and dictionary
// an id reaches.

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "events/object_queries.h"
#include "queries_fixture.h"

namespace lgvtest {
namespace {

using lgv::tResult;

class ObjectQueriesTest : public QueriesFixture {};

// Each name is created through FindObject and rebuilt from the last
// object's id; the length-only query reports the same length, and a buffer
// of exactly that length takes the whole name.
TEST_F(ObjectQueriesTest, FullNamesAndTheirSeparators) {
  struct Case {
    uint32_t type;
    uint32_t adjust;
    std::u16string input;
    std::u16string name;
  };
  const Case cases[] = {
      {1, 0, u"C:\\dir\\file.txt", u"C:\\dir\\file.txt"},
      // A value under a key: a slash before the value.
      {4, 0x200, u"HKLM\\K\\X", u"HKLM\\K/X"},
      // A component after a slash keeps it: no backslash added.
      {1, 0, u"a/b", u"a/b"},
      {1, 0, u"dir/sub\\f", u"dir/sub\\f"},
      {1, 0, u"a\\\\b", u"a\\b"},
      // The default of type 4 does not split: one object, its name whole.
      {4, 0, u"HKLM\\Software\\X", u"HKLM\\Software\\X"},
      {3, 0, u"HKEY_LOCAL_MACHINE\\Software\\X", u"HKEY_LOCAL_MACHINE\\Software\\X"},
      {1, 0, u"\\\\srv\\share\\f", u"\\\\srv\\share\\f"},
      // The long-path prefix is never part of a name.
      {1, 0, u"\\\\?\\C:\\dir\\g", u"C:\\dir\\g"},
      {1, 0, u"\\\\?\\UNC\\srv\\share", u"UNC\\srv\\share"},
      // UTF-8 where shorter (the first two), UTF-16 where not (the CJK one).
      {2, 0, u"C:\\\u00DCn\u00EF\\\u65E5\u672C\\x", u"C:\\\u00DCn\u00EF\\\u65E5\u672C\\x"},
      {5, 0, u"any name at all", u"any name at all"},
      {1, 0, u"C:", u"C:"},
      // A volume root ends in a backslash, and the separator rule looks only
      // at the start of what follows it: the separator is doubled (which a
      // lookup reads as one).
      {1, 0, u"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\x",
       u"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\\\x"},
  };
  lgv::cEventDatabase* db = OpenDb(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input.begin(), c.input.end()));
    const uint64_t id = Find(db, c.type, c.input, c.adjust);
    Name n = NameOf(db, id);
    EXPECT_EQ(n.result, 0);
    EXPECT_EQ(n.text, c.name);
    EXPECT_EQ(n.length, 2 * c.name.size());

    uint32_t length = 0;
    uint8_t type = 0;
    EXPECT_EQ(lgv::GetObjectName(db, id, nullptr, 0, &length, 0, &type), 0);
    EXPECT_EQ(length, 2 * c.name.size());
    uint8_t stored = 0;
    EXPECT_EQ(lgv::GetObjectInfo(db, id, nullptr, nullptr, &stored), 0);
    EXPECT_EQ(type, stored);
    std::vector<char16_t> exact(c.name.size());
    EXPECT_EQ(lgv::GetObjectName(db, id, exact.data(), length, &length, 0, nullptr), 0);
    EXPECT_EQ(std::u16string(exact.begin(), exact.end()), c.name);
  }
}

// Every buffer size from 0 up: the result, the length, the first part of
// the name (also when a single component is larger than the buffer), the
// terminator where it fits, and nothing written past the buffer.
TEST_F(ObjectQueriesTest, EveryBufferSizeGetsTheFirstPartAndTheFullLength) {
  lgv::cEventDatabase* db = OpenDb(true);
  for (const std::u16string& full :
       {std::u16string(u"C:\\dir\\file.txt"), std::u16string(u"C:\\\u00DCn\u00EF\\\u65E5\u672C\u65E5\u672C/x.y")}) {
    const uint64_t id = Find(db, 1, full);
    ExpectEveryBufferSize(db, id, full, false);
  }
}

TEST_F(ObjectQueriesTest, TheExampleNameWith32And20ByteBuffers) {
  lgv::cEventDatabase* db = OpenDb(true);
  const uint64_t id = Find(db, 1, u"C:\\dir\\file.txt");
  uint8_t buffer[40];
  std::memset(buffer, 0xEE, sizeof buffer);
  uint32_t length = 0;
  EXPECT_EQ(lgv::GetObjectName(db, id, reinterpret_cast<char16_t*>(buffer), 32, &length, 0, nullptr), 0);
  EXPECT_EQ(length, 30u);
  EXPECT_EQ(Units(buffer, 30), u"C:\\dir\\file.txt");
  EXPECT_EQ(buffer[30], 0);
  EXPECT_EQ(buffer[31], 0);

  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(lgv::GetObjectName(db, id, reinterpret_cast<char16_t*>(buffer), 20, &length, 0, nullptr),
            lgv::LGV_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 30u);
  EXPECT_EQ(Units(buffer, 20), u"C:\\dir\\fil");
  EXPECT_EQ(buffer[20], 0xEE);
}

TEST_F(ObjectQueriesTest, IdZeroArgumentsAndTypeOnlyQueries) {
  lgv::cEventDatabase* db = OpenDb(true);
  const uint64_t id = Find(db, 1, u"C:\\dir\\file.txt");

  uint8_t buffer[8];
  std::memset(buffer, 0xEE, sizeof buffer);
  uint32_t length = 7;
  EXPECT_EQ(lgv::GetObjectName(db, 0, reinterpret_cast<char16_t*>(buffer), 8, &length, 0, nullptr), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], 0);

  uint8_t type = 0;
  EXPECT_EQ(lgv::GetObjectName(db, id, nullptr, 0, nullptr, 0, &type), 0);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(lgv::GetObjectName(db, id, nullptr, 4, &length, 0, &type), lgv::LGV_E_INVALID_ARG);
  EXPECT_EQ(lgv::GetObjectName(db, id, nullptr, 0, nullptr, 0, nullptr), lgv::LGV_E_INVALID_ARG);
}

TEST_F(ObjectQueriesTest, ObjectInfo) {
  lgv::cEventDatabase* db = OpenDb(true);
  const uint64_t file = Find(db, 1, u"C:\\dir\\file.txt");
  const uint64_t dir = Find(db, 2, u"C:\\dir");
  uint64_t parent = 0, hash = 0;
  uint8_t type = 0;
  ASSERT_EQ(lgv::GetObjectInfo(db, file, &parent, &hash, &type), 0);
  EXPECT_EQ(parent, dir);
  EXPECT_EQ(hash, 0x83597650F9AB8DCCull);  // as in the dictionary's worked example
  EXPECT_EQ(type, 1);

  uint64_t anonymous = 0;
  ASSERT_EQ(lgv::FindObject(db, true, 7, 0, nullptr, 0, true, 0, &anonymous), 0);
  parent = hash = ~0ull;
  ASSERT_EQ(lgv::GetObjectInfo(db, anonymous, &parent, &hash, &type), 0);
  EXPECT_EQ(parent, 0u);
  EXPECT_EQ(hash, 0u);
  EXPECT_EQ(type, 7);
  EXPECT_EQ(lgv::GetObjectInfo(db, QId(99, 0), &parent, &hash, &type), lgv::LGV_E_READ_FAILED);
}

TEST_F(ObjectQueriesTest, PropertiesLargerThan512Bytes) {
  lgv::cEventDatabase* db = OpenDb(true);
  const uint64_t id = Find(db, 1, u"C:\\dir\\file.txt");
  for (uint32_t size : {600u, 5000u}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> value(size);
    for (uint32_t i = 0; i < size; ++i) value[i] = uint8_t(i * 13 + size);
    ASSERT_EQ(lgv::SetObjectProperty(db, id, value.data(), size, 0x1234), 0);

    uint32_t length = 0;
    EXPECT_EQ(lgv::GetObjectProperty(db, id, nullptr, 0, &length, 0x1234), 0);
    EXPECT_EQ(length, size);
    std::vector<uint8_t> small(512);
    EXPECT_EQ(lgv::GetObjectProperty(db, id, small.data(), 512, &length, 0x1234), lgv::LGV_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, size);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), value.begin()));
    std::vector<uint8_t> back(size);
    EXPECT_EQ(lgv::GetObjectProperty(db, id, back.data(), size, &length, 0x1234), 0);
    EXPECT_EQ(back, value);
  }
  uint32_t length = 0;
  EXPECT_EQ(lgv::GetObjectProperty(db, id, nullptr, 0, &length, 0x9999), lgv::LGV_E_NOT_FOUND);
}

// The frame: not open, never attached, no segment.
TEST_F(ObjectQueriesTest, DatabaseStateErrors) {
  lgv::cEventDatabase closed;
  lgv::cEventDatabase bare;  // open, never attached, no segments
  {
    lgv::cLockGuard g(bare.lock);
    bare.open = true;
  }
  struct Case {
    lgv::cEventDatabase* db;
    tResult find, name, info, get, set;
  };
  const Case cases[] = {
      {&closed, lgv::LGV_E_DB_NOT_OPEN, lgv::LGV_E_DB_NOT_OPEN, lgv::LGV_E_DB_NOT_OPEN, lgv::LGV_E_DB_NOT_OPEN,
       lgv::LGV_E_DB_NOT_OPEN},
      {&bare, lgv::LGV_E_UNEXPECTED, lgv::LGV_E_OBJECT_NOT_FOUND, lgv::LGV_E_OBJECT_NOT_FOUND,
       lgv::LGV_E_OBJECT_NOT_FOUND, lgv::LGV_E_DB_NOT_ATTACHED},
  };
  for (const Case& c : cases) {
    uint64_t id = 5;
    uint32_t length = 0;
    uint64_t value = 1;
    EXPECT_EQ(lgv::FindObject(c.db, true, 1, 0, u"C:\\x", -2, true, 0, &id), c.find);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(lgv::GetObjectName(c.db, QId(1, 0), nullptr, 0, &length, 0, nullptr), c.name);
    EXPECT_EQ(lgv::GetObjectInfo(c.db, QId(1, 0), nullptr, nullptr, nullptr), c.info);
    EXPECT_EQ(lgv::GetObjectProperty(c.db, QId(1, 0), &value, 8, &length, 1), c.get);
    EXPECT_EQ(lgv::SetObjectProperty(c.db, QId(1, 0), &value, 8, 1), c.set);
  }
  lgv::cLockGuard g(bare.lock);
  bare.open = false;
}

// Without a shared dictionary the lookup dictionary is the current
// segment's own; ids carry the segment id, and high word 0 is not found.
// Ids of older segments stay reachable until their segment is dropped.
TEST_F(ObjectQueriesTest, SegmentsAndDictionariesOfIds) {
  lgv::cEventDatabase* db = OpenDb(false);
  lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 1);
  const uint64_t a = Find(db, 1, u"C:\\a");
  EXPECT_EQ(a, QId(2, 1));
  EXPECT_EQ(NameOf(db, a).text, u"C:\\a");
  EXPECT_EQ(NameOf(db, QId(2, 0)).result, lgv::LGV_E_OBJECT_NOT_FOUND);

  Append(db);
  Append(db);  // starts segment 2
  const uint64_t b = Find(db, 1, u"C:\\bb");
  EXPECT_EQ(b, QId(2, 2));
  EXPECT_EQ(NameOf(db, a).text, u"C:\\a");
  EXPECT_EQ(NameOf(db, b).text, u"C:\\bb");
  EXPECT_EQ(NameOf(db, QId(2, 7)).result, lgv::LGV_E_OBJECT_NOT_FOUND);
  uint64_t parent = 0;
  EXPECT_EQ(lgv::GetObjectInfo(db, a, &parent, nullptr, nullptr), 0);
  EXPECT_EQ(parent, QId(1, 1));

  // The segment forms take the segment as given: an id of another segment
  // is not found there.
  lgv::cSegment* first = nullptr;
  lgv::cSegment* current = nullptr;
  {
    lgv::cLockGuard g(db->lock);
    first = db->segments.front().segment;
    current = db->segments.back().segment;
    uint32_t length = 0;
    EXPECT_EQ(lgv::GetObjectName(current, a, nullptr, 0, &length, 0, nullptr), lgv::LGV_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(lgv::GetObjectName(first, a, nullptr, 0, &length, 0, nullptr), 0);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(lgv::GetObjectInfo(current, b, &parent, nullptr, nullptr), 0);
    EXPECT_EQ(parent, QId(1, 2));
  }

  // Dropping segment 1 takes its objects with it.
  lgv::StoreLimit(db, logvane::LIMIT_TOTAL_EVENTS, 1);
  EXPECT_EQ(NameOf(db, a).result, lgv::LGV_E_OBJECT_NOT_FOUND);
  EXPECT_EQ(NameOf(db, b).text, u"C:\\bb");
}

// With a shared dictionary the caller's flag picks it or the segment's own:
// the same path gives two objects with the same name.
TEST_F(ObjectQueriesTest, SharedAndOwnDictionary) {
  lgv::cEventDatabase* db = OpenDb(true);
  const uint64_t shared = Find(db, 1, u"C:\\dir\\x", 0, 0, true);
  const uint64_t own = Find(db, 1, u"C:\\dir\\x", 0, 0, false);
  EXPECT_EQ(shared, QId(3, 0));
  EXPECT_EQ(own, QId(3, 1));
  EXPECT_EQ(NameOf(db, shared).text, u"C:\\dir\\x");
  EXPECT_EQ(NameOf(db, own).text, u"C:\\dir\\x");
  EXPECT_EQ(ParentOf(db, own), QId(2, 1));

  // A parent of the other dictionary is not found.
  uint64_t id = 7;
  EXPECT_EQ(lgv::FindObject(db, false, 1, 0, u"y", -2, true, shared, &id), lgv::LGV_E_OBJECT_NOT_FOUND);
  EXPECT_EQ(id, 0u);
  // Properties live with the object of the dictionary the id names.
  const uint32_t v = 42;
  ASSERT_EQ(lgv::SetObjectProperty(db, own, &v, 4, 5), 0);
  uint32_t length = 0;
  EXPECT_EQ(lgv::GetObjectProperty(db, shared, nullptr, 0, &length, 5), lgv::LGV_E_NOT_FOUND);
  EXPECT_EQ(lgv::GetObjectProperty(db, own, nullptr, 0, &length, 5), 0);
}

TEST_F(ObjectQueriesTest, SegmentThatCannotBeOpened) {
  lgv::cEventDatabase* db = OpenDb(false);
  lgv::StoreLimit(db, logvane::LIMIT_SEGMENT_EVENTS, 1);
  const uint64_t a = Find(db, 1, u"C:\\a");
  Append(db);
  Append(db);
  CloseAll();
  std::filesystem::remove(Path("00000001_objid.dat"));

  db = OpenDb(false);
  uint32_t length = 0;
  uint64_t value = 0;
  EXPECT_EQ(NameOf(db, a).result, lgv::LGV_E_CANNOT_OPEN);
  EXPECT_EQ(lgv::GetObjectInfo(db, a, nullptr, nullptr, nullptr), lgv::LGV_E_CANNOT_OPEN);
  EXPECT_EQ(lgv::GetObjectProperty(db, a, &value, 8, &length, 1), lgv::LGV_E_CANNOT_OPEN);
  EXPECT_EQ(lgv::SetObjectProperty(db, a, &value, 8, 1), lgv::LGV_E_CANNOT_OPEN);
  // The current segment is untouched.
  EXPECT_EQ(NameOf(db, Find(db, 1, u"C:\\b")).text, u"C:\\b");
}

TEST_F(ObjectQueriesTest, ReadOnlyDatabaseRefusesWhatWouldWrite) {
  const uint64_t a = Find(OpenDb(false), 1, u"C:\\a");
  CloseAll();
  readers_.push_back(MakeHelper(true));
  lgv::cEventDatabase* db = OpenDb(false, readers_.back().get());

  uint64_t id = 0;
  EXPECT_EQ(lgv::FindObject(db, true, 1, 0, u"C:\\a", -2, true, 0, &id), lgv::LGV_E_PROHIBITED);
  EXPECT_EQ(lgv::FindObject(db, true, 1, 0, u"C:\\a", -2, false, 0, &id), 0);
  EXPECT_EQ(id, a);
  const uint64_t v = 1;
  EXPECT_EQ(lgv::SetObjectProperty(db, a, &v, 8, 5), lgv::LGV_E_PROHIBITED);
  EXPECT_EQ(NameOf(db, a).text, u"C:\\a");
}

// Two databases share the dictionary; threads of both create paths with
// common prefixes and name them back at the same time. Every name comes back
// whole and both databases agree on the ids.
TEST_F(ObjectQueriesTest, ConcurrentLookupsAndNamesOverASharedDictionary) {
  lgv::cEventDatabase* dbs[2] = {OpenDb(true), nullptr};
  lgvtest::TempDir second;
  readers_.push_back(std::make_unique<lgv::cLogvaneHelperTessel>());
  ASSERT_TRUE(readers_.back()->Init(lgv::host::RootObj(), second.u16().c_str(), 0));
  dbs[1] = OpenDb(true, readers_.back().get());

  auto path = [](int i) {
    std::string s = "C:\\d" + std::to_string(i % 7) + "\\e" + std::to_string(i % 13) + "\\f" + std::to_string(i);
    return std::u16string(s.begin(), s.end());
  };
  constexpr int PATHS = 300;
  std::vector<uint64_t> ids[4];
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      lgv::cEventDatabase* db = dbs[t % 2];
      for (int k = 0; k < PATHS; ++k) {
        const int i = (t % 2 == 0) ? k : PATHS - 1 - k;
        const std::u16string p = path(i);
        uint64_t id = 0;
        if (lgv::FindObject(db, true, 1, 0, p.data(), int32_t(2 * p.size()), true, 0, &id) != 0) id = 0;
        char16_t buffer[64];
        uint32_t length = 0;
        if (lgv::GetObjectName(db, id, buffer, sizeof buffer, &length, 0, nullptr) != 0 ||
            std::u16string(buffer, length / 2) != p)
          id = 0;
        ids[t].push_back(id);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    for (int k = 0; k < PATHS; ++k) {
      const int i = (t % 2 == 0) ? k : PATHS - 1 - k;
      ASSERT_NE(ids[t][k], 0u) << "thread " << t << " path " << i;
      EXPECT_EQ(ids[t][k], ids[0][i]);
    }
  }
  CloseAll();  // before the second folder goes
}

}  // namespace
}  // namespace lgvtest
