// The tracer's printf-like formatting.
//
// Conversions: %d %i %u %x %X %c %p %s (8-bit text) %S (UTF-16, zero-
// terminated; with a precision, at most that many units) and %%; flags
// "-0+ #", width and precision (numbers or '*'); length prefixes I64, ll,
// l, h, hh, z. "%terr" takes a 32-bit result code and prints
// "0x%08X (Name)" with the runtime's name of the code.
#pragma once

#include <cstdarg>
#include <string>

namespace tessel::host {

std::string FormatTrace(const char* format, va_list args);

}  // namespace tessel::host
