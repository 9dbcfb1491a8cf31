// Object ids given on the command line, and the database each belongs to.
//
// An object id's top byte is its database's index. A fixed database keeps
// its index from run to run, so its ids stand on their own. A dynamic
// database's index belongs to one run of a service: its ids are named
// together with --db NAME and repacked with the index of this run before
// they reach the interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "database.h"
#include "session.h"

namespace lgvcli {

// What is wrong with an object id as written, given whether --db names a
// dynamic database; empty when it is fine. Checks only the text and the
// top byte: nothing is opened.
std::string ObjectIdProblem(std::string_view text, bool haveDynamicName, uint64_t* id);

// Opens a database for object work and gives its index for this run.
// Database 0 is open from Initialize on and holds the global dictionary.
// Prints failures; returns an exit code.
int OpenObjectDatabase(Session& session, const DatabaseSpec& spec, uint32_t* index);

// Opens the databases of ids as they come, each once, and repacks ids with
// this run's index.
class ObjectDatabases {
 public:
  // dynamicName: the --db NAME, or empty.
  ObjectDatabases(Session& session, std::string dynamicName);

  // *packed is id with the index of this run. Prints failures; returns an
  // exit code.
  int Map(uint64_t id, uint64_t* packed);

 private:
  Session& session_;
  std::string dynamicName_;
  std::map<uint32_t, uint32_t> indexOf_;  // top byte of an id -> index in this run
};

// Units of name the first read of ReadObjectName takes: more than any
// path a file system allows (32,767 units on Windows, 4,096 bytes on
// Linux). A longer name is read again into a buffer of its size, and its
// first read traces a failed read at the error level.
inline constexpr size_t kFirstReadUnits = 32768;

// The full name of an object as the interface rebuilds it (links followed),
// and its type when type is not null.
[[nodiscard]] logvane::tResult ReadObjectName(logvane::iLogvane* api, uint64_t id, std::u16string* name,
                                              uint32_t* type);
// The same, seen where it was read: the view holds until the next
// ReadObjectName of this thread (a bulk run copies no name).
[[nodiscard]] logvane::tResult ReadObjectName(logvane::iLogvane* api, uint64_t id, std::u16string_view* name,
                                              uint32_t* type);

// "GetObjectName(0000000000000005)" and the like.
std::string ObjectOperation(const char* method, uint64_t id);

}  // namespace lgvcli
