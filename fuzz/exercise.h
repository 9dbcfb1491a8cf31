// What a fuzz input is put through: the engine's real open and read paths on
// a report folder, read-only and then writable.
//
// Whatever a file holds, the engine must answer with result codes: no crash,
// no sanitizer report, no unbounded allocation or loop. Beyond that the
// writable pass checks what a writer acknowledges: an event AddEvent accepted
// reads back with its bytes, an object FindObjectByPath created reads back
// with its name, a property SetObjectProperty stored reads back with its
// value. A breach aborts with a message, which the fuzzer reports as a crash.
#pragma once

#include <string>

namespace lgvfuzz {

// Read-only with the template's record sizes, read-only with those the
// segments.dat files give (when they differ), then writable.
void ExerciseFolder(const std::string& folder);

}  // namespace lgvfuzz
