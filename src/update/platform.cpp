/*
 * Tells whether an open file is an ELF program for this build's platform, and gives that
 * platform's feed key.
 */
#include <update/platform.hpp>
#include <update/release.hpp>

#include <unistd.h>

#include <cstring>
#include <string>

namespace qv::update {

bool is_platform_program(int fd) {
    unsigned char h[20];
    if (::pread(fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) return false;
    auto u16 = [&](int at) { return static_cast<std::uint16_t>(h[at] | (h[at + 1] << 8)); };
    // Byte 5 set to 1 means little-endian; an e_type of 2 is an executable and 3 a shared object.
    return std::memcmp(h, "\177ELF", 4) == 0 && h[4] == kPlatform.elf_class && h[5] == 1 &&
           (u16(16) == 2 || u16(16) == 3) && u16(18) == kPlatform.machine;
}

std::string platform_key() {
    return std::string(kPlatform.key);
}

} // namespace qv::update
