/*
 * Serialises JSON in file and wire forms and parses outside text, checking the nesting depth with
 * a byte scan before the recursive parser runs.
 */
#include <core/json.hpp>

namespace qv {

std::string to_file_form(const json& v) {
    return v.dump(2, ' ', false, json::error_handler_t::replace);
}

std::string to_file_form(const ordered_json& v) {
    return v.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::string to_wire(const json& v) {
    // An indent of -1 gives the compact single-line form.
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool json_depth_within(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            // With max_depth 2, "[[1]]" passes and "[[[1]]]" fails at the third opener; brackets
            // inside strings never count.
            if (++depth > max_depth) return false;
            break;
        case ']':
        case '}':
            // A closer too many: the parser stops here, so nothing after it counts.
            if (depth == 0) return true;
            --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

Result<json> parse_json_bounded(std::string_view text, std::size_t max_depth) {
    if (!json_depth_within(text, max_depth))
        return err("nesting deeper than " + std::to_string(max_depth) + " levels");
    try {
        return json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        return err(e.what());
    }
}

json parse_json(std::string_view text) {
    // The mark is removed before the depth scan, so the scan and the parser see the same text.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (!json_depth_within(text)) return json(json::value_t::discarded);
    // The final false makes the library return a discarded value instead of throwing.
    return json::parse(text.begin(), text.end(), nullptr, false);
}

} // namespace qv
