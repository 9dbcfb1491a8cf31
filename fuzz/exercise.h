// What a fuzz input is put through: the engine's real open and read paths on
// a report folder, read-only and then writable.
//
// Whatever a file holds, the engine must answer with result codes: no crash,
// no sanitizer report, no unbounded allocation or loop. Beyond that the
// writable pass checks what a writer acknowledges: an event AddEvent accepted
// reads back with its bytes, an object FindObjectByPath created reads back
// with its name, a property SetObjectProperty stored reads back with its
// value. A breach aborts with a message, which the fuzzer reports as a crash.
//
// Two more checks:
// - The read-only passes change nothing: the folder holds the same files
//   with the same bytes after them (always on).
// - With LOGVANE_FUZZ_INTACT=1 in the environment: every event and object
//   of the template that did not live in the replaced file reads back by
//   its id with its bytes and full name, in every pass. Damage must stay
//   in the file that holds it.
#pragma once

#include <cstdint>
#include <string>

namespace lgvfuzz {

// The file an input replaced, and whether the intact check applies to it
// (an input that is a sound file of its format with other values in it is
// not damage, and may rightly change what reads back).
struct Damage {
  std::string place;  // relative to the report folder
  bool damaged = true;
};

// Whether the intact check is asked for (LOGVANE_FUZZ_INTACT=1).
bool IntactCheckOn();

// Read-only with the template's record sizes, read-only with those the
// segments.dat files give (when they differ), then writable.
void ExerciseFolder(const std::string& folder, const Damage& damage);

}  // namespace lgvfuzz
