// The name a shipper gives its machine in every message and subject.
#pragma once

#include <string>

namespace lgvcli {

// `given` when not empty, else the first line of /etc/machine-id, else the
// host name. False with *error when none can be had.
[[nodiscard]] bool HostIdentity(const std::string& given, std::string* out, std::string* error);

// A subject token for text: letters, digits, '-' and '_' stay; every other
// byte is written %XX, so that '.', '*', '>' and spaces never split or
// widen a subject.
std::string SubjectToken(const std::string& text);

}  // namespace lgvcli
