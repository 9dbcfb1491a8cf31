/*
 * Writes known events and objects through the service API and records each one, with the id the
 * engine gave it, as the expected state for later reads. BuildSweepFolder starts a service, opens
 * the databases through OpenSweepDatabases, sets their rotation limits and only then adds items.
 * The owner of an event or segment object is derived from its returned id, not from a count kept
 * here. The first failure ends the build with a text and leaves the content partly filled.
 */
#include "damage/sweep_folder.h"

#include <cstdio>

namespace lgvdamage {
namespace {

using namespace logvane;

std::string Hex32(tResult r) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", uint32_t(r));
  return buf;
}

// Widens char by char, which is right only for ASCII; the names built here are ASCII.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Every byte depends on the database, the record number and the position, so
// a record read from the wrong place or torn does not compare equal.
std::string EventBytes(uint32_t database, uint32_t i, uint32_t size) {
  std::string r(size, '\0');
  // The i >> 8 term keeps records 256 apart different, since 256 * 13 is a multiple of 256 and
  // would vanish in the byte.
  for (uint32_t k = 0; k < size; ++k) r[k] = char(uint8_t(database * 101 + i * 13 + k * 7 + (i >> 8)));
  return r;
}

std::string PropertyValue(uint64_t id, uint32_t key) {
  // The id sets the length too: id 40 with key 0x100 gives "value 40/256" and three letters 'w'
  // (40 % 37 = 3, 256 % 26 = 22).
  std::string v = "value " + std::to_string(id) + "/" + std::to_string(key);
  v.append(size_t(id % 37), char('a' + key % 26));
  return v;
}

Owner OwnerOf(const SweepDatabase& db, uint32_t high) { return Owner{db.folder, IdLocalHigh(high)}; }

std::string FolderOfFixed(uint32_t index) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", index);
  return buf;
}

// Creates an object (and its parents), sets properties on every third one.
std::string AddObject(iLogvane* api, uint32_t database, const std::string& name, uint32_t serial, Owner owner,
                      bool byIndex, const SweepDatabase* db, SweepContent* content) {
  SweepObject o;
  o.database = database;
  o.name = U16(name);
  o.type = 1;  // file: a path split into folder components
  uint64_t id = 0;
  tResult r = api->FindObject(database, o.type, o.name.c_str(), -2, 1, 0, 0, 0, &id);
  if (Failed(r)) return "FindObject(" + std::to_string(database) + ", " + name + ") = " + Hex32(r);
  o.id = id;
  // A segment object's owner can be told only now, from the high half of the id just returned.
  o.owner = byIndex && db != nullptr ? OwnerOf(*db, IdHigh(id)) : owner;
  if (serial % 3 == 0) {
    for (uint32_t key : {kPropertyKeyA, kPropertyKeyB}) {
      // Serials 0 and 6 get both keys, 3 and 9 only the first.
      if (key == kPropertyKeyB && serial % 2 != 0) continue;
      std::string v = PropertyValue(id, key);
      r = api->SetObjectProperty(IdLow(id), IdHigh(id), v.data(), uint32_t(v.size()), key);
      if (Failed(r)) return "SetObjectProperty(" + name + ") = " + Hex32(r);
      o.properties[key] = v;
    }
  }
  content->objects.push_back(std::move(o));
  return "";
}

}  // namespace

tResult OpenSweepDatabases(iLogvane* api, const SweepContent& content) {
  tResult first = 0;
  for (const SweepDatabase& db : content.databases) {
    tResult r;
    if (db.dynamicName.empty()) {
      r = api->OpenFixedDatabase(db.index, db.recordSize);
    } else {
      uint32_t index = 0;
      r = api->OpenNamedDatabase(db.dynamicName.c_str(), db.recordSize, &index);
      // The recorded index is used for later calls, so a name that opens under another index
      // counts as a failure.
      if (Succeeded(r) && index != db.index) r = LGV_E_INVALID_ARG;
    }
    // Later databases are still opened after a failure, but the earliest result is kept.
    if (Failed(r) && first == 0) first = r;
  }
  return first;
}

std::string BuildSweepFolder(Host* host, const std::string& folder, const SweepShape& shape, SweepContent* content) {
  *content = SweepContent{};
  std::unique_ptr<Service> svc;
  if (Failed(host->CreateService(&svc, true)) || Failed(svc->SetReportFolder(folder))) return "service";
  tResult r = svc->Initialize();
  if (Failed(r)) return "Initialize = " + Hex32(r);
  iLogvane* api = svc->api();

  content->databases = {
      {5, FolderOfFixed(5), "5", u"", 94, 17},
      {7, FolderOfFixed(7), "7", u"", 17, 9},
      {FIRST_DYNAMIC_DATABASE, "photos", "photos", u"photos", 33, 23},
  };
  r = OpenSweepDatabases(api, *content);
  if (Failed(r)) return "open databases = " + Hex32(r);
  for (const SweepDatabase& db : content->databases) {
    // Set before the first event, so that the 120 default events spread over several segments: at
    // 17 per segment, they need 8.
    r = api->SetDatabaseLimit(db.index, LIMIT_SEGMENT_EVENTS, db.segmentEvents, 0);
    if (Failed(r)) return "SetDatabaseLimit = " + Hex32(r);
  }

  // Global objects first, then the databases' events with segment objects
  // made between them, so every segment holds objects of its own.
  for (uint32_t j = 0; j < shape.globalObjects; ++j) {
    std::string name = "/g/d" + std::to_string(j % 40) + "/f" + std::to_string(j);
    std::string e = AddObject(api, 0, name, j, Owner{}, false, nullptr, content);
    if (!e.empty()) return e;
  }
  for (const SweepDatabase& db : content->databases) {
    for (uint32_t i = 0; i < shape.eventsPerDatabase; ++i) {
      SweepEvent ev;
      ev.database = db.index;
      ev.bytes = EventBytes(db.index, i, db.recordSize);
      r = api->AddEvent(db.index, ev.bytes.data(), db.recordSize, &ev.id);
      if (Failed(r)) return "AddEvent(" + db.cliName + ") = " + Hex32(r);
      ev.owner = OwnerOf(db, IdHigh(ev.id));
      content->events.push_back(ev);
      for (uint32_t j = 0; j < shape.objectsPerEvent; ++j) {
        std::string name =
            "/s" + db.cliName + "/e" + std::to_string(i % 7) + "/o" + std::to_string(i) + "_" + std::to_string(j);
        // The serial runs on across events; with three objects per event, the first of each gets
        // properties, and both keys when i is even.
        std::string e = AddObject(api, db.index, name, i * shape.objectsPerEvent + j, Owner{}, true, &db, content);
        if (!e.empty()) return e;
      }
    }
  }
  // A failed close fails the build too, even though every add succeeded.
  r = svc->Close();
  if (Failed(r)) return "Close = " + Hex32(r);
  return "";
}

}  // namespace lgvdamage
