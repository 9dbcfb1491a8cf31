// The name a shipper gives its machine in every message and subject.
//
// The machine id (/etc/machine-id) is never sent as it stands: machine-id(5)
// asks that it stay on the machine. What is sent is an id of Logvane's own
// derived from it, the way sd_id128_get_machine_app_specific() derives one:
// HMAC-SHA-256 keyed by the 16 bytes of the machine id over the 16 bytes of
// kLogvaneAppId, the first 16 bytes of the result with the version nibble
// set to 4 and the variant bits to 10, written as 32 lower-case hex digits.
// The same machine always gives the same id; the id tells nothing of the
// machine id, nor of the id another application derives.
#pragma once

#include <cstdint>
#include <string>

namespace lgvcli {

// Logvane's application id (128 bits, fixed for ever: changing it changes
// every machine's name in what was shipped).
inline constexpr const char* kLogvaneAppId = "130d3c0b6bbc4c47b48ef09d4a7fb794";

// `given` when not empty, else the application-specific id of the machine
// id at machineIdPath, else the host name. False with *error when none can
// be had.
[[nodiscard]] bool HostIdentity(const std::string& given, std::string* out, std::string* error,
                                const char* machineIdPath = "/etc/machine-id");

// The application-specific id of a machine id (32 hex digits, as
// /etc/machine-id holds it); false when machineId is not 32 hex digits.
[[nodiscard]] bool AppSpecificMachineId(const std::string& machineId, const std::string& appId, std::string* out);

// A subject token for text: letters, digits, '-' and '_' stay; every other
// byte is written %XX, so that '.', '*', '>' and spaces never split or
// widen a subject.
std::string SubjectToken(const std::string& text);

}  // namespace lgvcli
