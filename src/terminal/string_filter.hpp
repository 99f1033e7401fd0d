#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// Application-program-command, privacy-message and start-of-string strings (ESC _, ESC ^,
// ESC X up to ST) carry no text, but libvterm 0.1.4 prints their payload: they are cut out
// of the stream before anything else sees it, also when split over several feeds.
class StringFilter {
public:
    // `bytes` without those strings: `bytes` itself when it has none, else a view of `kept`.
    std::string_view filter(std::string_view bytes, std::string& kept);

private:
    enum class Drop : std::uint8_t { Text, Esc, String, StringEsc };
    Drop m_drop = Drop::Text;
};

} // namespace qv
