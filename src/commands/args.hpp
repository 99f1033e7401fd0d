#pragma once

#include <core/json.hpp>
#include <core/result.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Named arguments of one invoke call, taken one key at a time. Each failure carries the
// rejection text the page receives, naming the key and the command.
class InvokeArgs {
public:
    InvokeArgs(std::string_view cmd, const json& args) : m_cmd(cmd), m_args(args) {}

    // A JSON string; the key must be present.
    Result<std::string> text(std::string_view key) const;
    // A JSON string, or null or a missing key (both none).
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    // An integer from 0 to 65,535; the key must be present.
    Result<uint16_t> count16(std::string_view key) const;
    // An integer from 0 to 4,294,967,295; the key must be present.
    Result<uint32_t> count32(std::string_view key) const;
    // Any JSON value, null included; the key must be present.
    Result<json> value(std::string_view key) const;

private:
    // The value under `key`, or the missing-key (or bytes-payload) rejection.
    Result<const json*> present(std::string_view key) const;
    Error invalid(std::string_view key, std::string_view detail) const;
    // A whole number from 0 to `max`; `kind` names the range in the rejection ("u16").
    Result<uint64_t> whole_count(std::string_view key, uint64_t max, std::string_view kind) const;

    std::string_view m_cmd;
    const json& m_args;
};

// How a JSON value is named in a type or range rejection: `string "24"`, "integer `-1`",
// "floating point `24.5`", "boolean `true`", "null", "map", "sequence".
std::string describe_json_value(const json& v);

} // namespace qv
