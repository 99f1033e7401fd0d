/*
 * Reads the named arguments of one invoke call out of a JSON object one key at a time, and turns
 * each mismatch into a rejection text that names the key and the command. Every typed reader goes
 * through present, which rejects a bytes payload and a missing key alike. The two integer readers
 * share whole_count, which accepts unsigned, signed or whole floating values up to a ceiling.
 * describe_json_value supplies the wording for the offending type or value.
 */
#include <commands/args.hpp>

#include <cmath>

namespace qv {

// Numbers are shown in their to_wire form inside backticks. A string is shown in its to_wire form
// with no backticks added. The discarded case falls out of the switch to "nothing".
std::string describe_json_value(const json& v) {
    switch (v.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return "integer `" + to_wire(v) + "`";
    case json::value_t::number_float:
        return "floating point `" + to_wire(v) + "`";
    case json::value_t::string:
        return "string " + to_wire(v);
    case json::value_t::object:
        return "map";
    case json::value_t::array:
        return "sequence";
    case json::value_t::binary:
        return "byte array";
    case json::value_t::discarded:
        break;
    }
    return "nothing";
}

Error InvokeArgs::invalid(std::string_view key, std::string_view detail) const {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(m_cmd).append("`: ").append(detail);
    return err(std::move(text));
}

// A payload that is neither an object nor bytes, such as an array or null, is reported as a
// missing key, the same as an object that lacks the key.
Result<const json*> InvokeArgs::present(std::string_view key) const {
    if (m_args.is_binary()) {
        std::string detail = "command ";
        detail.append(m_cmd)
            .append(" expected a value for key ")
            .append(key)
            .append(" but the IPC call used a bytes payload");
        return invalid(key, detail);
    }
    if (m_args.is_object()) {
        auto it = m_args.find(key);
        if (it != m_args.end()) return &*it;
    }
    std::string detail = "command ";
    detail.append(m_cmd).append(" missing required key ").append(key);
    return invalid(key, detail);
}

Result<std::string> InvokeArgs::text(std::string_view key) const {
    auto v = present(key);
    if (!v) return Error{v.error()};
    if (!(*v)->is_string())
        return invalid(key, "invalid type: " + describe_json_value(**v) + ", expected a string");
    return (*v)->get<std::string>();
}

// A bytes payload is not read as none. It falls through to text, which gives the bytes-payload
// rejection. Any other non-object payload reads as none. A present non-string such as 5 is
// rejected by text.
Result<std::optional<std::string>> InvokeArgs::optional_text(std::string_view key) const {
    if (m_args.is_object()) {
        auto it = m_args.find(key);
        if (it == m_args.end() || it->is_null()) return std::optional<std::string>();
    } else if (!m_args.is_binary()) {
        return std::optional<std::string>();
    }
    auto t = text(key);
    if (!t) return Error{t.error()};
    return std::optional<std::string>(std::move(*t));
}

// Worked through for max 65535: unsigned 70000 and integer -1 are out of range. Float 24.0 becomes
// 24, while 24.5, NaN and infinity are rejected. A string "24" gets the type rejection instead.
Result<uint64_t> InvokeArgs::whole_count(std::string_view key, uint64_t max,
                                         std::string_view kind) const {
    auto v = present(key);
    if (!v) return Error{v.error()};
    const json& j = **v;
    const auto out_of_range = [&] {
        return invalid(key, "invalid value: " + describe_json_value(j) + ", expected " +
                                std::string(kind));
    };
    // Unsigned is tested first because the JSON library also reports unsigned numbers as integers.
    if (j.is_number_unsigned()) {
        auto n = j.get<uint64_t>();
        if (n > max) return out_of_range();
        return n;
    }
    if (j.is_number_integer()) {
        auto n = j.get<int64_t>();
        if (n < 0 || static_cast<uint64_t>(n) > max) return out_of_range();
        return static_cast<uint64_t>(n);
    }
    if (j.is_number_float()) {
        // The page's numbers are doubles: a whole one in range is the count it means.
        double d = j.get<double>();
        if (!std::isfinite(d) || d != std::floor(d) || d < 0 || d > static_cast<double>(max))
            return out_of_range();
        return static_cast<uint64_t>(d);
    }
    return invalid(key,
                   "invalid type: " + describe_json_value(j) + ", expected " + std::string(kind));
}

// The cast cannot narrow, since whole_count has already capped the value at UINT16_MAX.
Result<uint16_t> InvokeArgs::count16(std::string_view key) const {
    auto n = whole_count(key, UINT16_MAX, "u16");
    if (!n) return Error{n.error()};
    return static_cast<uint16_t>(*n);
}

Result<uint32_t> InvokeArgs::count32(std::string_view key) const {
    auto n = whole_count(key, UINT32_MAX, "u32");
    if (!n) return Error{n.error()};
    return static_cast<uint32_t>(*n);
}

// Returns a copy of the value, so a present null comes back as null, not as a missing key.
Result<json> InvokeArgs::value(std::string_view key) const {
    auto v = present(key);
    if (!v) return Error{v.error()};
    return **v;
}

} // namespace qv
