// Result codes of the Logvane interface.
//
// A result code is a signed 32-bit value: 0 and positive values are success,
// negative values failure. The numeric values are part of the interface that
// hosts and clients program against and must never change.
#pragma once

#include <cstdint>

namespace logvane {

using tResult = int32_t;

// Tests only the sign, so a positive code such as 0x41 (65) passes just as 0 does. A caller that
// compares with LGV_OK instead would take a partial but successful answer for a failure.
constexpr bool Succeeded(tResult r) { return r >= 0; }
// The exact complement of Succeeded: for any value one of the two holds and never both, so testing
// either one is enough.
constexpr bool Failed(tResult r) { return r < 0; }

// Keeps the bit pattern and changes only how it is read. 0x80000041 is too large for an int32_t,
// and the cast turns it into -2147483583, which Failed recognises by its sign. The top bit must
// therefore be set in a failure value: RESULT_CODE(0x41) would give 65, a success.
constexpr tResult RESULT_CODE(uint32_t v) { return static_cast<tResult>(v); }

// One aligned table, kept as it stands by the formatter.
// clang-format off
inline constexpr tResult LGV_OK                      = 0;
// Differs from LGV_E_OUT_OF_MEMORY (0x80000041) only in the top bit, so a caller must compare the
// whole value and not just the low part.
inline constexpr tResult LGV_FEWER_RECORDS           = 0x00000041;  // success, fewer records than asked
inline constexpr tResult LGV_E_NO_INTERFACE          = RESULT_CODE(0x80000001);
inline constexpr tResult LGV_E_UNEXPECTED            = RESULT_CODE(0x80000040);
inline constexpr tResult LGV_E_OUT_OF_MEMORY         = RESULT_CODE(0x80000041);
inline constexpr tResult LGV_E_NOT_SUPPORTED         = RESULT_CODE(0x80000042);
inline constexpr tResult LGV_E_NOT_IMPLEMENTED       = RESULT_CODE(0x80000043);
inline constexpr tResult LGV_E_BUFFER_TOO_SMALL      = RESULT_CODE(0x80000044);
inline constexpr tResult LGV_E_ACCESS_DENIED         = RESULT_CODE(0x80000045);
inline constexpr tResult LGV_E_INVALID_ARG           = RESULT_CODE(0x80000046);
inline constexpr tResult LGV_E_NOT_MATCHED           = RESULT_CODE(0x8000004A);
inline constexpr tResult LGV_E_UNSPECIFIED           = RESULT_CODE(0x8000004B);
inline constexpr tResult LGV_E_NOT_FOUND             = RESULT_CODE(0x8000004C);
// Despite its wording this is a negative value, so Succeeded is false for it. A caller for whom
// finding something is a good outcome has to test for this code by name.
inline constexpr tResult LGV_E_FOUND                 = RESULT_CODE(0x8000004D);
inline constexpr tResult LGV_E_LOCKED                = RESULT_CODE(0x8000004F);
inline constexpr tResult LGV_E_NOT_LOCKED            = RESULT_CODE(0x80000050);
inline constexpr tResult LGV_E_CANCELLED             = RESULT_CODE(0x80000051);
// ResultName has no case for this value, so it prints as "Unknown result code".
inline constexpr tResult LGV_E_INDEX_BEYOND_RECORDS  = RESULT_CODE(0x80000056);
inline constexpr tResult LGV_E_METHOD_NOT_FOUND      = RESULT_CODE(0x80000057);
// ResultFromErrno in the host layer is documented to give this for EIO and for every errno without
// a code of its own, so it does not prove a fault of the disk.
inline constexpr tResult LGV_E_MEDIA_ERROR           = RESULT_CODE(0x80000059);
inline constexpr tResult LGV_E_INVALID_SIGNATURE     = RESULT_CODE(0x8000005A);
inline constexpr tResult LGV_E_INVALID_VERSION       = RESULT_CODE(0x8000005B);
inline constexpr tResult LGV_E_INVALID_SIZE          = RESULT_CODE(0x8000005C);
inline constexpr tResult LGV_E_INVALID_TYPE          = RESULT_CODE(0x8000005D);
inline constexpr tResult LGV_E_INVALID_INDEX         = RESULT_CODE(0x8000005E);
inline constexpr tResult LGV_E_OUT_OF_SPACE          = RESULT_CODE(0x80000062);
inline constexpr tResult LGV_E_NOT_READY             = RESULT_CODE(0x80000063);
inline constexpr tResult LGV_E_PROHIBITED            = RESULT_CODE(0x80000066);
inline constexpr tResult LGV_E_ALREADY_DONE          = RESULT_CODE(0x80000067);
inline constexpr tResult LGV_E_BASES_CORRUPTED       = RESULT_CODE(0x80000069);
inline constexpr tResult LGV_E_INVALID_STATE         = RESULT_CODE(0x8000006A);
inline constexpr tResult LGV_E_NOT_INITIALIZED       = RESULT_CODE(0x8000006B);
inline constexpr tResult LGV_E_INSUFFICIENT_RESOURCES= RESULT_CODE(0x8000006C);
inline constexpr tResult LGV_E_HASH_ZERO             = RESULT_CODE(0x800000C0);
inline constexpr tResult LGV_E_DB_NOT_ATTACHED       = RESULT_CODE(0x800000C1);
inline constexpr tResult LGV_E_DB_NOT_OPEN           = RESULT_CODE(0x800000C2);
inline constexpr tResult LGV_E_CANNOT_OPEN           = RESULT_CODE(0x800000C3);
// Kept apart from LGV_E_NOT_FOUND: survey::ReadObject is declared to give this for a record number
// of 0 or past the records, and LGV_E_NOT_FOUND when there is no record file at all.
inline constexpr tResult LGV_E_OBJECT_NOT_FOUND      = RESULT_CODE(0x800000C5);
inline constexpr tResult LGV_E_READ_FAILED           = RESULT_CODE(0x800000CA);
inline constexpr tResult LGV_E_WRITE_FAILED          = RESULT_CODE(0x800000CB);
inline constexpr tResult LGV_E_DELETE_FAILED         = RESULT_CODE(0x800000D5);
inline constexpr tResult LGV_E_DAMAGED               = RESULT_CODE(0x800000D8);
// Not interchangeable with LGV_E_PROPERTY_NOT_FOUND: the values differ (0x188 against 0x180), and
// ResultName has a text only for the latter.
inline constexpr tResult LGV_E_PROPERTY_UNKNOWN      = RESULT_CODE(0x80000188);
inline constexpr tResult LGV_E_PROPERTY_NOT_FOUND    = RESULT_CODE(0x80000180);
inline constexpr tResult LGV_E_UTF8_CONVERSION       = RESULT_CODE(0x80000202);
inline constexpr tResult LGV_E_TIMEOUT               = RESULT_CODE(0x80000221);
// clang-format on

// The runtime's name of a result code; "Unknown result code" for codes it
// does not name. Codes without a runtime name (LGV_FEWER_RECORDS, LGV_E_HASH_ZERO and the other
// system-specific ones) read "Unknown result code" too.
constexpr const char* ResultName(tResult r) {
  // The switch runs on the unsigned form so that the labels can be written as plain hex. On the
  // signed type a label such as 0x80000001 would be a narrowing conversion and would not compile.
  switch (static_cast<uint32_t>(r)) {
    case 0x00000000: return "No error";
    case 0x80000001: return "Interface not supported";
    case 0x80000040: return "Unexpected";
    case 0x80000041: return "Out of memory";
    case 0x80000042: return "Not supported";
    case 0x80000043: return "Not implemented";
    case 0x80000044: return "Buffer too small";
    case 0x80000045: return "Access denied";
    case 0x80000046: return "Invalid argument";
    case 0x8000004A: return "Not matched";
    case 0x8000004B: return "Unspecified error";
    case 0x8000004C: return "Not found";
    case 0x8000004D: return "Found";
    case 0x8000004F: return "Locked";
    case 0x80000050: return "Not locked";
    case 0x80000051: return "Operation cancelled";
    case 0x80000057: return "Method not found";
    // No constant above has this value, nor 0x80000064, 0x80000065 or 0x80000068; the text is
    // still given when such a code arrives as a number.
    case 0x80000058: return "Stack is empty";
    case 0x80000059: return "Media error";
    case 0x8000005A: return "Invalid signature";
    case 0x8000005B: return "Invalid version";
    case 0x8000005C: return "Invalid size";
    case 0x8000005D: return "Invalid type";
    case 0x8000005E: return "Invalid index";
    case 0x80000062: return "Out of space";
    case 0x80000063: return "Not ready";
    case 0x80000064: return "Less than";
    case 0x80000065: return "More than";
    case 0x80000066: return "Prohibited";
    case 0x80000067: return "Already done";
    case 0x80000068: return "Need reboot";
    case 0x80000069: return "Bases corrupted";
    case 0x8000006A: return "Invalid state";
    case 0x8000006B: return "Not initialized";
    case 0x8000006C: return "Insufficient resources";
    case 0x80000180: return "Property not found";
    case 0x80000221: return "Operation timeout";
    // Callers never get a null pointer, but distinct codes share this text: 0x800000CA and
    // 0x800000CB both end here. A message that must tell them apart needs the number as well.
    default: return "Unknown result code";
  }
}

// What a code means, for people reading a trace line or an error: the
// runtime's name where its table gives one (ResultName), else this system's
// own words for the codes only it returns (LGV_FEWER_RECORDS, 0x800000C0 and
// up). "Unknown result code" only for a code that is neither.
constexpr const char* ResultDescription(tResult r) {
  switch (static_cast<uint32_t>(r)) {
    case 0x00000041: return "fewer records than requested";
    case 0x80000056: return "read past the end of a segment";
    case 0x800000C0: return "name hash computes to 0";
    case 0x800000C1: return "database never attached";
    case 0x800000C2: return "database not open";
    case 0x800000C3: return "segment or dictionary cannot be opened";
    case 0x800000C5: return "object or segment not found";
    case 0x800000CA: return "file read failed or short";
    case 0x800000CB: return "file write failed or short";
    case 0x800000D5: return "a matching file could not be deleted";
    case 0x800000D8: return "damaged index tree or property entry";
    case 0x80000188: return "unknown or read-only property";
    case 0x80000202: return "UTF-8 conversion failed";
    default: return ResultName(r);
  }
}

}  // namespace logvane
