/*
 * Fills sixteen bytes from getrandom, sets the version and variant bits, and prints them as
 * lower-case hex in 8-4-4-4-12 groups: 32 digits and four hyphens.
 */
#include <core/uuid.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/random.h>

namespace qv {

std::string new_uuid_v4() {
    std::array<std::uint8_t, 16> b{};
    std::size_t got = 0;
    while (got < b.size()) {
        ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
        if (n < 0) {
            // The kernel's CSPRNG is the only acceptable source for tokens; never fall back.
            std::abort();
        }
        // A short read is allowed; the loop asks again for only the bytes still missing.
        got += static_cast<std::size_t>(n);
    }
    // The high nibble of byte 6 becomes 4, the version; e.g. 0xA7 becomes 0x47.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    // The top two bits of byte 8 become 10, so that hex pair always starts with 8, 9, a or b.
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    char out[37];
    std::snprintf(out, sizeof out,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    // The 37th byte holds only snprintf's terminator.
    return std::string(out, 36);
}

} // namespace qv
