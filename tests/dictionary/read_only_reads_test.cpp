// A dictionary opened read-only keeps the blocks it read (read_blocks.h)
// while a writer goes on in the same files: what it answers stays what the
// files hold - objects it found keep their ids when later inserts split the
// nodes it read, names read back as stored, a property whose table the
// writer replaced (and zeroed) reads the writer's value - and the walk over
// all objects lists each object once, also when the writer splits the
// nodes of a walk under way (the walk reads the index once, at its start).

#include <random>
#include <set>
#include <string>

#include "dictionary_fixture.h"

namespace lgvtest {
namespace {

class ReadOnlyReadsTest : public DictionaryFixture {
 protected:
  void SetUp() override {
    DictionaryFixture::SetUp();
    OpenSegmentDictionary(0);
  }

  std::unique_ptr<lgv::cObjectDictionary> OpenReader() {
    lgv::cStoreFile* index = nullptr;
    lgv::cStoreFile* records = nullptr;
    lgv::cStoreFile* data = nullptr;
    EXPECT_EQ(helper_->OpenFile(u"objbt.dat", 0, 0, 0, &index), 0);
    EXPECT_EQ(helper_->OpenFile(u"objid.dat", 0, 0, 0, &records), 0);
    EXPECT_EQ(helper_->OpenFile(u"objdt.dat", 0, 0, 0, &data), 0);
    auto d = std::make_unique<lgv::cObjectDictionary>();
    lgv::cDictionaryOpenOptions options;
    options.mayWrite = false;
    EXPECT_EQ(d->Open(index, data, 0, records, options), 0);
    return d;
  }

  uint64_t Insert(uint64_t hash, const std::string& name) {
    uint64_t id = 0;
    EXPECT_EQ(dict_->FindOrInsert(hash, 0, 1, 5, name.data(), uint32_t(name.size()), &id), 0);
    return id;
  }

  static std::string Numbered(size_t i) { return std::string(1, 'n').append(std::to_string(i)); }

  static std::string NameOf(lgv::cObjectDictionary* d, uint64_t id) {
    char name[64] = {};
    uint32_t length = 0;
    EXPECT_EQ(d->GetObjectInfo(id, name, sizeof name, &length, nullptr, nullptr, nullptr, nullptr), 0);
    return std::string(name, length);
  }
};

TEST_F(ReadOnlyReadsTest, AnswersStayTrueWhileTheWriterGoesOn) {
  std::mt19937_64 rng(0xB10C);
  std::vector<std::pair<uint64_t, uint64_t>> objects;  // hash, id
  for (int i = 0; i < 200; ++i) {
    const uint64_t hash = rng() | 1;
    objects.emplace_back(hash, Insert(hash, Numbered(size_t(i))));
  }
  ASSERT_EQ(dict_->SetObjectProperty(objects[0].second, "old", 3, 7), 0);

  auto reader = OpenReader();
  uint64_t id = 0;
  for (size_t i = 0; i < objects.size(); ++i) {
    ASSERT_EQ(reader->Find(objects[i].first, &id), 0);
    EXPECT_EQ(id, objects[i].second);
    EXPECT_EQ(NameOf(reader.get(), id), Numbered(size_t(i)));
  }
  char value[8] = {};
  uint32_t length = 0;
  ASSERT_EQ(reader->GetObjectProperty(objects[0].second, value, sizeof value, &length, 7), 0);
  EXPECT_EQ(std::string(value, length), "old");

  // Splits below every root slot the reader read, and a second property:
  // the table is appended anew, the record pointed at it, the old table
  // zeroed.
  for (int i = 0; i < 2000; ++i) Insert(rng() | 1, "later");
  ASSERT_EQ(dict_->SetObjectProperty(objects[0].second, "second", 6, 8), 0);

  for (size_t i = 0; i < objects.size(); ++i) {
    ASSERT_EQ(reader->Find(objects[i].first, &id), 0) << i;
    EXPECT_EQ(id, objects[i].second);
    EXPECT_EQ(NameOf(reader.get(), id), Numbered(size_t(i)));
  }
  ASSERT_EQ(reader->GetObjectProperty(objects[0].second, value, sizeof value, &length, 7), 0);
  EXPECT_EQ(std::string(value, length), "old");
  ASSERT_EQ(reader->GetObjectProperty(objects[0].second, value, sizeof value, &length, 8), 0);
  EXPECT_EQ(std::string(value, length), "second");
  EXPECT_EQ(reader->Find(0x2, &id), lgv::LGV_E_OBJECT_NOT_FOUND);

  // The records the reader has (as many as at its open): each once.
  std::multiset<uint64_t> seen;
  uint64_t previous = 0;
  lgv::tResult r;
  while ((r = reader->NextObject(previous, &id)) == 0) {
    seen.insert(id);
    previous = id;
    ASSERT_LE(seen.size(), 3000u);
  }
  EXPECT_EQ(r, lgv::LGV_E_OBJECT_NOT_FOUND);
  for (const auto& [hash, object] : objects) EXPECT_EQ(seen.count(object), 1u) << object;
}

TEST_F(ReadOnlyReadsTest, AWalkListsEveryObjectOfItsStartOnceWhileTheWriterSplitsItsNodes) {
  std::mt19937_64 rng(0x3A1C);
  std::set<uint64_t> before;
  for (int i = 0; i < 300; ++i) before.insert(Insert(rng() | 1, Numbered(size_t(i))));
  auto reader = OpenReader();
  auto walk = [&](size_t steps, uint64_t* previous, std::multiset<uint64_t>* seen) {
    uint64_t id = 0;
    lgv::tResult r = 0;
    for (size_t i = 0; i < steps && (r = reader->NextObject(*previous, &id)) == 0; ++i) {
      seen->insert(id);
      *previous = id;
    }
    return r;
  };
  for (size_t stop : {size_t(1), size_t(150), size_t(299)}) {
    SCOPED_TRACE(::testing::Message() << "inserts after " << stop << " objects");
    std::multiset<uint64_t> seen;
    uint64_t previous = 0;
    ASSERT_EQ(walk(stop, &previous, &seen), 0);
    for (int i = 0; i < 1500; ++i) Insert(rng() | 1, "later");
    EXPECT_EQ(walk(100000, &previous, &seen), lgv::LGV_E_OBJECT_NOT_FOUND);
    for (uint64_t id : before) EXPECT_EQ(seen.count(id), 1u) << id;
    for (uint64_t id : seen) EXPECT_EQ(seen.count(id), 1u) << id;
  }
  // A walk started afresh reads the index as it is now: every object.
  std::multiset<uint64_t> all;
  uint64_t previous = 0;
  EXPECT_EQ(walk(100000, &previous, &all), lgv::LGV_E_OBJECT_NOT_FOUND);
  EXPECT_EQ(all.size(), 300u + 3 * 1500u);
  EXPECT_EQ(std::set<uint64_t>(all.begin(), all.end()).size(), all.size());
}

}  // namespace
}  // namespace lgvtest
