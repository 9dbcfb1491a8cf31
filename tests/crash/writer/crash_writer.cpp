// The writer of the crash loop: appends events to a database that starts a
// new segment every few records, creates segment and global objects and sets
// properties, until it is killed. It acknowledges each item on standard
// output only after the call that stored it returned success, one line per
// item in a single write, so every line the parent reads whole is a promise:
//
//   I                         Initialize and the database open succeeded
//   E <event id> <serial>     AddEvent stored record(run, serial) (AddEvents:
//                             one line per record, after the call)
//   O <object id> <g|s> <serial>   FindObject created the object named for it
//   P <object id> <serial>    SetObjectProperty stored the value for it
//   F <step> <code>           a call failed; the writer exits with 3
//   B <call> <phase> [<bytes>] before each call, what it is about to do:
//                             "append", "rotation" (the current segment is
//                             full: this AddEvent starts a new one and
//                             retention may drop the oldest), "batch" (an
//                             AddEvents of kBatchRecords), "create" with
//                             the index file's size (a larger one after a
//                             kill: the kill fell in a node split),
//                             "property"
//
// Usage: lgv_crash_writer FOLDER RUN
// The record, name and value contents are functions of RUN and the serial
// (crash_items.h), so the parent can check what it reads.

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "crash/crash_items.h"
#include "logvane/embed.h"

namespace {

using namespace logvane;

void Say(const std::string& line) {
  std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(1, text.data() + done, text.size() - done);
    if (n <= 0) std::_Exit(4);  // the parent is gone
    done += size_t(n);
  }
}

[[noreturn]] void Fail(const char* step, tResult r) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "F %s %08X", step, uint32_t(r));
  Say(buf);
  std::_Exit(3);
}

uint64_t FileBytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

std::string Line(char tag, uint64_t id, const char* middle, uint32_t serial) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%c %016" PRIX64 "%s %u", tag, id, middle, serial);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lgv_crash_writer FOLDER RUN\n");
    return 2;
  }
  const uint32_t run = uint32_t(std::strtoul(argv[2], nullptr, 10));
  std::unique_ptr<Host> host;
  if (Failed(Host::Open(LinkedPlugin(), &host))) Fail("host", LGV_E_UNEXPECTED);
  std::unique_ptr<Service> svc;
  if (Failed(host->CreateService(&svc, true))) Fail("service", LGV_E_UNEXPECTED);
  if (Failed(svc->SetReportFolder(argv[1]))) Fail("folder", LGV_E_UNEXPECTED);
  tResult r = svc->Initialize();
  if (Failed(r)) Fail("Initialize", r);
  iLogvane* api = svc->api();
  iLogvaneBatch* batchFace = svc->batch();
  if (batchFace == nullptr) Fail("batch face", LGV_E_NO_INTERFACE);
  r = api->OpenFixedDatabase(lgvcrash::kDatabase, lgvcrash::kRecordSize);
  if (Failed(r)) Fail("OpenFixedDatabase", r);
  r = api->SetDatabaseLimit(lgvcrash::kDatabase, LIMIT_SEGMENT_EVENTS, lgvcrash::kSegmentEvents, 0);
  if (Failed(r)) Fail("SetDatabaseLimit", r);
  r = api->SetDatabaseLimit(lgvcrash::kDatabase, LIMIT_TOTAL_EVENTS, lgvcrash::kTotalEvents, 0);
  if (Failed(r)) Fail("SetDatabaseLimit", r);
  Say("I");
  const std::string folder = argv[1];
  char dbFolder[8];
  std::snprintf(dbFolder, sizeof dbFolder, "/%02X/", lgvcrash::kDatabase);
  bool full = false;  // the segment of the last event holds kSegmentEvents records

  uint64_t lastObject = 0;
  uint32_t lastObjectSerial = 0;
  for (uint32_t serial = 0;; ++serial) {
    // Every tenth call stores a batch, which crosses a rotation (and so
    // often a drop) between its runs.
    const bool batch = serial % 10 == 9;
    const uint32_t n = batch ? lgvcrash::kBatchRecords : 1;
    std::string records;
    for (uint32_t k = 0; k < n; ++k) records += lgvcrash::RecordBytes(run, serial + k);
    uint64_t ids[lgvcrash::kBatchRecords] = {};
    Say(batch ? "B AddEvents batch" : full ? "B AddEvent rotation" : "B AddEvent append");
    r = batch ? batchFace->AddEvents(lgvcrash::kDatabase, records.data(), lgvcrash::kRecordSize, n, ids, nullptr)
              : api->AddEvent(lgvcrash::kDatabase, records.data(), lgvcrash::kRecordSize, &ids[0]);
    if (Failed(r)) Fail(serial == 0 ? "first-AddEvent" : batch ? "AddEvents" : "AddEvent", r);
    for (uint32_t k = 0; k < n; ++k) Say(Line('E', ids[k], "", serial + k));
    serial += n - 1;
    uint64_t id = ids[n - 1];
    full = IdLow(id) + 1 >= lgvcrash::kSegmentEvents;
    if (serial % 2 == 0 || serial % 3 == 0) {
      const bool global = serial % 3 == 0;
      const std::u16string name = lgvcrash::ObjectName(run, serial, global);
      char segmentIndex[32];
      std::snprintf(segmentIndex, sizeof segmentIndex, "%08X_objbt.dat", IdHigh(id) & 0x00FFFFFFu);
      const std::string index = global ? folder + "/g_objbt.dat" : folder + dbFolder + segmentIndex;
      Say("B FindObject create " + std::to_string(FileBytes(index)) + " " + index);
      r = api->FindObject(global ? 0 : lgvcrash::kDatabase, lgvcrash::kObjectType, name.c_str(), -2, 1, 0, 0, 0, &id);
      if (Failed(r)) Fail("FindObject", r);
      Say(Line('O', id, global ? " g" : " s", serial));
      lastObject = id;
      lastObjectSerial = serial;
    }
    if (serial % 5 == 4 && lastObject != 0) {
      const std::string value = lgvcrash::PropertyValue(run, lastObjectSerial);
      Say("B SetObjectProperty property");
      r = api->SetObjectProperty(IdLow(lastObject), IdHigh(lastObject), value.data(), uint32_t(value.size()),
                                 lgvcrash::kPropertyKey);
      if (Failed(r)) Fail("SetObjectProperty", r);
      Say(Line('P', lastObject, "", lastObjectSerial));
    }
  }
}
