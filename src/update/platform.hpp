#pragma once

#include <cstdint>
#include <string_view>

// The one table of the platforms a release is built for: the feed's key and the kind of
// executable the release's programs must be.
namespace qv::update {

struct Platform {
    std::string_view key;    // the feed's entry, e.g. "linux-x86_64"
    unsigned char elf_class; // 1: 32-bit, 2: 64-bit
    std::uint16_t machine;   // e_machine of the ELF header
};

#if defined(__x86_64__)
inline constexpr Platform kPlatform{"linux-x86_64", 2, 62};
#elif defined(__aarch64__)
inline constexpr Platform kPlatform{"linux-aarch64", 2, 183};
#elif defined(__i386__)
inline constexpr Platform kPlatform{"linux-i686", 1, 3};
#elif defined(__arm__)
inline constexpr Platform kPlatform{"linux-armv7", 1, 40};
#else
#error "no release is built for this platform"
#endif

// A little-endian ELF executable or shared object (a position-independent program) for this
// platform.
bool is_platform_program(int fd);

} // namespace qv::update
