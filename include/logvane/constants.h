// Identifiers, limit types, property ids and message ids of Logvane.
//
// Every value here is seen by hosts or stored by them; none may ever change.
#pragma once

#include <cstdint>

namespace logvane {

// Plug-in and interface registration ids.
inline constexpr uint32_t LOGVANE_PLUGIN_ID = 49038;
inline constexpr uint32_t IID_LOGVANE = 49036;        // single instance per process
inline constexpr uint32_t IID_LOGVANE_MULTI = 49292;  // a new service object per request
// The batch face of a service object (logvane/ilogvane_batch.h), asked of the
// object with Face/QueryFace; never registered, so the plug-in's registration
// and its metadata note stay as they are. A plug-in without it answers null.
inline constexpr uint32_t IID_LOGVANE_BATCH = 49293;

// What the plug-in's metadata note says of interface 49036
// (tessel/plugin_metadata.h): its version, the value of PROP_INTERFACE_VALUE,
// and its name, the value of PROP_INTERFACE_NAME in the framework's quoted form.
inline constexpr uint32_t LOGVANE_INTERFACE_VERSION = 1;
inline constexpr char LOGVANE_METADATA_NAME[] = "\"Logvane\"";

// Plug-in entry reasons.
inline constexpr uint32_t ENTRY_REASON_LOAD = 100;
inline constexpr uint32_t ENTRY_REASON_UNLOAD = 101;

// Database indexes.
inline constexpr uint32_t FIXED_DATABASES = 48;         // 0..47
inline constexpr uint32_t FIRST_DYNAMIC_DATABASE = 48;  // 48..254
inline constexpr uint32_t ALL_DATABASES = 255;

// The largest event record a database may have: 16 MiB. A record size of
// 0 or above this is refused when a database is made, and a header naming
// one is damage.
inline constexpr uint32_t MAX_RECORD_SIZE = 0x01000000;

// Object id low 2, high 0 stands for the host object in every object method.
inline constexpr uint32_t HOST_OBJECT_ALIAS_LOW = 2;
inline constexpr uint32_t HOST_OBJECT_ALIAS_HIGH = 0;

// Limit types of SetDatabaseLimit.
inline constexpr uint32_t LIMIT_TOTAL_BYTES = 1;
inline constexpr uint32_t LIMIT_OLDEST_AGE = 2;
inline constexpr uint32_t LIMIT_TOTAL_EVENTS = 3;
inline constexpr uint32_t LIMIT_SEGMENT_BYTES = 4;
inline constexpr uint32_t LIMIT_SEGMENT_AGE = 5;
inline constexpr uint32_t LIMIT_SEGMENT_EVENTS = 6;
inline constexpr uint32_t LIMIT_SERVICE_BYTES = 7;

// Service properties (OnProperty).
inline constexpr uint32_t PROP_REPORT_FOLDER = 0x20900044;
inline constexpr uint32_t PROP_INTERFACE_NAME = 0x20900083;
inline constexpr uint32_t PROP_INTERFACE_VALUE = 0x21A00082;
inline constexpr uint32_t PROP_HOST_VALUE = 0x23201002;
// Read-only inspection (u32, 0 or 1), set before Initialize: every file is
// opened read-only, nothing is created, written or deleted, no folder lock is
// taken; whatever would write fails with LGV_E_PROHIBITED.
inline constexpr uint32_t PROP_READ_ONLY = 0x21A00090;

// Messages.
inline constexpr uint32_t FLUSH_MESSAGE_CLASS = 0x828F2F82;
inline constexpr uint32_t FLUSH_MESSAGE = 0x6D649E90;
inline constexpr uint32_t EXPAND_MESSAGE_CLASS = 0x7CF3D716;
inline constexpr uint32_t EXPAND_MESSAGE = 0x4EED86CA;

// Object id / event id packing: top 8 bits of the high word are the database
// index, the low 24 bits the dictionary or segment id.
constexpr uint32_t IdDatabase(uint32_t high) { return high >> 24; }
constexpr uint32_t IdLocalHigh(uint32_t high) { return high & 0x00FFFFFFu; }
constexpr uint32_t PackHigh(uint32_t index, uint32_t localHigh) { return (index << 24) | localHigh; }
constexpr uint64_t MakeId(uint32_t low, uint32_t high) { return (uint64_t(high) << 32) | low; }
constexpr uint32_t IdLow(uint64_t id) { return static_cast<uint32_t>(id); }
constexpr uint32_t IdHigh(uint64_t id) { return static_cast<uint32_t>(id >> 32); }

}  // namespace logvane
