/*
 * Size-class allocator behind libvterm: alloc and release match its callback pair, with the pool
 * as the opaque pointer. Each payload sits 16 bytes after a header whose first byte names its
 * class, or marks a calloc'd large block that put frees directly.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qv {

// libvterm allocates (and zeroes) a buffer for every glyph it prints. Small blocks come from
// per-size free lists instead of malloc; each still arrives zeroed, as libvterm relies on.
class VtermPool {
public:
    ~VtermPool() {
        for (void* block : m_blocks)
            std::free(block);
    }

    static void* alloc(size_t size, void* self) { return static_cast<VtermPool*>(self)->get(size); }
    static void release(void* ptr, void* self) { static_cast<VtermPool*>(self)->put(ptr); }

private:
    static constexpr std::size_t kHeader = 16; // keeps the payload 16-byte aligned
    static constexpr std::size_t kClasses = 7; // payloads of 16 .. 1024 bytes
    static constexpr std::uint8_t kLarge = 0xFF;
    static constexpr std::size_t kBlock = 64 * 1024;

    struct Free {
        Free* next;
    };

    static std::size_t class_size(std::size_t cls) { return std::size_t{16} << cls; }

    void* get(std::size_t size) {
        std::size_t cls = 0;
        // Smallest fitting class: a 100-byte request stops at class 3 (128 bytes) and uses 144
        // bytes with its header.
        while (cls < kClasses && class_size(cls) < size)
            ++cls;
        unsigned char* raw;
        if (cls == kClasses) {
            raw = static_cast<unsigned char*>(std::calloc(1, kHeader + size));
            if (!raw) return nullptr;
            raw[0] = kLarge;
            return raw + kHeader;
        }
        if (Free* f = m_free[cls]) {
            m_free[cls] = f->next;
            raw = reinterpret_cast<unsigned char*>(f);
        } else {
            const std::size_t need = kHeader + class_size(cls);
            // A block's too-short tail is abandoned; blocks return to the system only in the
            // destructor.
            if (m_left < need) {
                void* block = std::malloc(kBlock);
                if (!block) return nullptr;
                m_blocks.push_back(block);
                m_next = static_cast<unsigned char*>(block);
                m_left = kBlock;
            }
            raw = m_next;
            m_next += need;
            m_left -= need;
        }
        // Rewritten each time, since on the free list the header's first bytes held the next
        // pointer.
        raw[0] = static_cast<unsigned char>(cls);
        // Only the requested bytes are zeroed; a reused slot may keep stale bytes past them.
        std::memset(raw + kHeader, 0, size);
        return raw + kHeader;
    }

    void put(void* ptr) {
        if (!ptr) return;
        unsigned char* raw = static_cast<unsigned char*>(ptr) - kHeader;
        if (raw[0] == kLarge) {
            std::free(raw);
            return;
        }
        auto* f = reinterpret_cast<Free*>(raw);
        // The class is read before the next pointer overwrites that byte.
        std::size_t cls = raw[0];
        f->next = m_free[cls];
        m_free[cls] = f;
    }

    Free* m_free[kClasses] = {};
    std::vector<void*> m_blocks;
    unsigned char* m_next = nullptr;
    std::size_t m_left = 0;
};

} // namespace qv
