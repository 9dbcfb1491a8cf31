// An object's full name put together from the records of its dictionary,
// as the engine's name rebuild does (src/dictionary/object_name.cpp): from
// the object up its parent chain, each component in front of what is there,
// with a separator between a component and what follows it unless that
// begins with one ('/' below a registry value, else '\'); a registry key,
// or a volume root when the first object's flags follow volume links,
// whose link property names another object stands for that object.
//
// One composition for every reader of the inspection layer, so that a name
// a filter matches is the name the same reader prints (LiveNames reads the
// records one at a time from the files, ObjectMarks from a dictionary read
// whole).
#pragma once

#include <cstdint>
#include <string>

namespace logvane::survey {

// One object as the composition needs it.
struct NamePart {
  uint64_t parent = 0;                   // as stored (dictionary id << 32 | number, 0 for none)
  uint8_t type = 0;                      // logvane/constants.h
  const std::u16string* name = nullptr;  // its own component; valid until the next call of Part
};

// Where the parts come from.
class iNameParts {
 public:
  virtual ~iNameParts() = default;
  // The object of local id (dictionary id << 32 | number). False with
  // *reason when it cannot be had.
  virtual bool Part(uint64_t local, NamePart* out, std::string* reason) = 0;
  // The id the link property of that object names, 0 for none (no such
  // property, not 8 bytes, unreadable). Asked only of registry keys and
  // volume roots.
  virtual uint64_t Link(uint64_t local) = 0;
};

// The full name of local, whose whole chain (links too) must lie in its
// dictionary. *type: the type of local itself. False with *reason ("its
// parent chain loops", "a parent lies in another dictionary", or Part's).
bool ComposeFullName(uint64_t local, iNameParts* parts, std::u16string* name, uint8_t* type, std::string* reason);

}  // namespace logvane::survey
