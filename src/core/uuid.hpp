#pragma once

#include <string>

namespace qv {

// A random version 4 UUID in its lower-case 36-character text form, from the system's CSPRNG.
std::string new_uuid_v4();

} // namespace qv
