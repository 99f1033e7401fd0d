/*
 * Finds the caller's identity at the start of a request line without parsing the rest of it. A SAX
 * scan reads at most kIdentityWithin bytes. It accepts only a top-level object whose first two
 * members are terminalId and token, both strings. Any other event makes the scan return false and
 * stop, and leading_identity gives the pair only when both members were seen.
 */
#include <ipc/request_scan.hpp>

namespace qv {
namespace {

class IdentityScan final : public nlohmann::json_sax<json> {
public:
    LeadingIdentity found;
    bool whole() const { return m_seen == 2; }

    // Only the top-level object is allowed; any nested object stops the scan.
    bool start_object(std::size_t) override { return ++m_depth == 1; }
    bool key(string_t& val) override {
        // A key at any depth other than 1, or a key that arrives while a value is still awaited,
        // stops the scan. The mask refuses a repeated key, so {"token":"a","token":"b"} yields
        // nothing.
        if (m_depth != 1 || m_slot) return false;
        if (val == wire::kTerminalId && !(m_seen_mask & 1)) {
            m_slot = &found.terminal_id;
            m_seen_mask |= 1;
        } else if (val == wire::kToken && !(m_seen_mask & 2)) {
            m_slot = &found.token;
            m_seen_mask |= 2;
        } else {
            return false;
        }
        return true;
    }
    bool string(string_t& val) override {
        if (!m_slot) return false;
        *m_slot = val;
        m_slot = nullptr;
        // Returning false after the second string ends the parse early, because both members are
        // already known.
        return ++m_seen < 2;
    }
    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t) override { return false; }
    bool number_unsigned(number_unsigned_t) override { return false; }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool binary(binary_t&) override { return false; }
    bool start_array(std::size_t) override { return false; }
    bool end_object() override { return false; }
    bool end_array() override { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    int m_depth = 0;
    int m_seen = 0;
    unsigned m_seen_mask = 0;
    std::string* m_slot = nullptr;
};

} // namespace

// The identity a line's first bytes give, or none: what they hold is no object, or begins with
// another member, or is still too short to tell.
std::optional<LeadingIdentity> leading_identity(std::string_view start) {
    IdentityScan scan;
    (void)json::sax_parse(start.substr(0, kIdentityWithin), &scan);
    if (!scan.whole()) return std::nullopt;
    return std::move(scan.found);
}

} // namespace qv
