#include <core/json.hpp>

namespace qv {

std::string to_file_form(const json& v) {
    return v.dump(2, ' ', false, json::error_handler_t::replace);
}

std::string to_file_form(const ordered_json& v) {
    return v.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::string to_wire(const json& v) {
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

json parse_json(std::string_view text) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return json::parse(text.begin(), text.end(), nullptr, false);
}

} // namespace qv
