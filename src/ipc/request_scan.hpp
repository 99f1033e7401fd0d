#pragma once

// How the connection reads a request line: the members handlers see, and the identity its
// first bytes give.

#include <core/json.hpp>
#include <ipc/handler.hpp>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// What handlers see of a request line: the members of kRequestKeys, "batch" with its entries,
// and nothing else. An array or object where a key wants a text or a number is of the wrong
// type, and so is kept as null, without its contents. A line nested deeper than the bound is
// refused where it crosses it: 8 MiB of "[" would otherwise cost half a gigabyte of values.
// `may_hold(bytes)` is asked before what the scan built grows past `bytes`; a no stops it.
class RequestScan final : public nlohmann::json_sax<json> {
public:
    explicit RequestScan(std::function<bool(std::size_t)> may_hold)
        : m_may_hold(std::move(may_hold)) {}

    // The top-level object as kept; null when the line holds another value.
    json body;
    // What `body` holds, as counted.
    std::size_t built = 0;
    bool out_of_memory = false;

    bool null() override { return put(json(nullptr), 0); }
    bool boolean(bool v) override { return put(json(v), 0); }
    bool number_integer(number_integer_t v) override { return put(json(v), 0); }
    bool number_unsigned(number_unsigned_t v) override { return put(json(v), 0); }
    bool number_float(number_float_t v, const string_t&) override { return put(json(v), 0); }
    bool binary(binary_t&) override { return put(json(nullptr), 0); }
    // A copy of the exact size: the parser's buffer, with its room to grow, stays the parser's.
    bool string(string_t& val) override { return m_slot ? put(json(val), val.size()) : true; }
    bool key(string_t& val) override {
        m_slot = nullptr;
        m_batch_slot = false;
        if (m_depth == 1 && body.is_object() &&
            std::find(std::begin(kRequestKeys), std::end(kRequestKeys), val) !=
                std::end(kRequestKeys)) {
            m_batch_slot = val == "batch";
            m_slot = &body[val];
        } else if (m_depth == 2 && m_batch) {
            m_slot = &(*m_batch)[val];
        } else {
            return true;
        }
        return count(kMemberBytes + val.size());
    }
    bool start_object(std::size_t) override {
        if (m_depth == 0) {
            body = json::object();
        } else if (m_slot && m_batch_slot) {
            *m_slot = json::object();
            m_batch = m_slot;
        } else if (m_slot) {
            *m_slot = nullptr;
        }
        m_slot = nullptr;
        return ++m_depth <= kMaxJsonDepth;
    }
    bool start_array(std::size_t) override {
        if (m_slot) *m_slot = nullptr;
        m_slot = nullptr;
        return ++m_depth <= kMaxJsonDepth;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // A member as the object holds it (tree node, key, value), besides its texts.
    static constexpr std::size_t kMemberBytes = 96;
    // What the scan asks for at a time beyond what it holds, so the pool's lock is taken once
    // per this much built.
    static constexpr std::size_t kStep = std::size_t{64} << 10;

    // A later member of the same name replaces an earlier one, as in a parsed object.
    bool put(json value, std::size_t size) {
        if (!m_slot) return true;
        *m_slot = std::move(value);
        m_slot = nullptr;
        return count(size);
    }
    bool count(std::size_t bytes) {
        built += bytes;
        if (built <= m_granted) return true;
        if (!m_may_hold(built + kStep)) {
            out_of_memory = true;
            return false;
        }
        m_granted = built + kStep;
        return true;
    }
    bool close() {
        if (--m_depth <= 1) m_batch = nullptr;
        m_slot = nullptr;
        return true;
    }

    std::function<bool(std::size_t)> m_may_hold;
    std::size_t m_granted = 0;
    std::size_t m_depth = 0;
    json* m_slot = nullptr;
    bool m_batch_slot = false;
    json* m_batch = nullptr;
};

// "terminalId" and "token" as the first two members of a line's object, in either order.
struct LeadingIdentity {
    std::string terminal_id;
    std::string token;
};

// They are looked for within this many bytes of the line's start.
constexpr std::size_t kIdentityWithin = 4096;

// The identity a line's first bytes give, or none: what they hold is no object, or begins with
// another member, or is still too short to tell.
std::optional<LeadingIdentity> leading_identity(std::string_view start);

} // namespace qv
