// What the command line prints: failures on stderr in one form (operation,
// code in hexadecimal, its name), times, and plain-text tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "logvane/result.h"

namespace lgvcli {

// "logvane: OPERATION: 0x8000004F Locked"; returns kExitFailure. Codes the
// runtime's table does not name read as ResultText describes them.
int ReportFailure(const std::string& operation, logvane::tResult code);

// The runtime's name of a code; for the codes of this system that it does
// not name, a short description ("file write failed or short"); "Unknown
// result code" for the rest.
const char* ResultText(logvane::tResult code);
// "logvane: MESSAGE"; returns kExitFailure.
int ReportError(const std::string& message);
// "logvane: MESSAGE"; returns kExitUsage.
int ReportUsage(const std::string& message);

// 100-nanosecond units since 1601-01-01 UTC as "2024-05-01 10:00:00 UTC"
// (iso: "2024-05-01T10:00:00Z"); 0 is "-" (iso: empty).
std::string FormatFileTime(uint64_t fileTime, bool iso = false);

// Columns padded to their widest cell; the first row is the heading.
void PrintTable(const std::vector<std::vector<std::string>>& rows);

// Writes a line to stdout. Lines collect in a buffer that is written when it
// fills, when FlushOutput is called and at the end of the command (main);
// into a terminal each line is written at once. A failed write (a full
// disk, a closed pipe) throws OutputFailed: the command cannot go on saying
// nothing, and unwinding closes the service before main reports it.
void PrintLine(std::string_view line);

// PrintLine for a line of exactly n characters that the caller writes in
// place: returns room for them in the buffer (the newline is there), and
// EndLine then counts the line as PrintLine would. Nothing else may print
// in between. Null (and EndLine does nothing) when answers are silenced.
// Throws OutputFailed as PrintLine does.
char* BeginLine(size_t n);
void EndLine();
// Takes back the room of the line BeginLine(n) gave, instead of EndLine:
// the buffer is as it was before (the caller prints something else).
void CancelLine(size_t n);

// Writes what PrintLine collected. A command that waits (for input, for
// records to land) calls it first, so that a reader of a pipe sees every
// answer given so far; so does one that records how far its output got
// (a cursor file). Throws OutputFailed as PrintLine does.
void FlushOutput();

// Flushes output unless `fd` has input ready now: a run that is fed faster
// than it answers writes in large blocks, one that waits for its producer
// shows every answer first. Throws OutputFailed as PrintLine does.
void FlushOutputIfInputStalls(int fd);

// Standard output could not be written. errnoValue: EPIPE for a closed pipe.
struct OutputFailed {
  int errnoValue = 0;
};

// A reader whose output pipe closes (`| head`) has done what was asked and
// ends quietly with 0; a writer (which may stop before its input is all
// stored) says so and fails. Session::Open sets it from the command's access.
void SetQuietOnClosedPipe(bool quiet);
bool QuietOnClosedPipe();

// True when standard output is a terminal.
bool StdoutIsTerminal();

// --quiet, or a bulk run into a terminal that shows progress instead:
// PrintLine then prints nothing (a failed answer still says why on stderr).
void SetAnswersSilenced(bool silenced);

}  // namespace lgvcli
