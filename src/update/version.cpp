/*
 * Parses semantic-version text into a numeric core and dot-separated pre-release identifiers, then
 * orders two such texts. parse_version drops a leading "v" and everything from "+" on;
 * compare_versions compares major, minor and patch first and turns to the pre-release rules only
 * when all three tie.
 */
#include <update/release.hpp>

#include <update/files.hpp>

#include <charconv>
#include <tuple>
#include <vector>

namespace qv::update {
namespace {

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string_view> pre;
};

// Accepts only text that is_decimal accepts and that from_chars consumes whole; a value too large
// for 64 bits sets an error code and so gives nothing.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!is_decimal(s)) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Always yields at least one piece: "" gives one empty piece and "1..2" gives "1", "", "2", so
// callers see empty parts and can reject them.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        auto i = s.find(sep);
        out.push_back(s.substr(0, i));
        if (i == std::string_view::npos) return out;
        s.remove_prefix(i + 1);
    }
}

// Example: "v1.2.3-rc.1+build" becomes 1, 2, 3 with pre {"rc", "1"}; "1.2" and "1.2.x" give
// nothing, since exactly three numeric parts are required.
std::optional<Version> parse_version(std::string_view s) {
    if (!s.empty() && s[0] == 'v') s.remove_prefix(1);
    s = s.substr(0, s.find('+'));
    auto dash = s.find('-');
    std::string_view core = s.substr(0, dash);
    auto parts = split(core, '.');
    if (parts.size() != 3) return std::nullopt;
    Version v;
    auto a = number(parts[0]), b = number(parts[1]), c = number(parts[2]);
    if (!a || !b || !c) return std::nullopt;
    v.major = *a, v.minor = *b, v.patch = *c;
    if (dash != std::string_view::npos) {
        v.pre = split(s.substr(dash + 1), '.');
        for (auto id : v.pre)
            if (id.empty() ||
                id.find_first_not_of(
                    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") !=
                    std::string_view::npos)
                return std::nullopt;
    }
    return v;
}

// Three-way result from operator< alone, so it serves numbers, string views and std::tie tuples
// alike.
template <class T> int cmp(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto x = parse_version(a), y = parse_version(b);
    if (!x || !y) return std::nullopt;
    if (int c = cmp(std::tie(x->major, x->minor, x->patch), std::tie(y->major, y->minor, y->patch)))
        return c;
    // A pre-release sorts before its release; identifiers compare numerically or as text.
    if (x->pre.empty() || y->pre.empty())
        return cmp(y->pre.empty() ? 0 : 1, x->pre.empty() ? 0 : 1);
    // Example: 1.0.0-alpha.2 against 1.0.0-alpha.10 ties on "alpha" as text, then 2 < 10
    // numerically, giving -1; a numeric identifier sorts before a textual one.
    for (std::size_t i = 0; i < x->pre.size() && i < y->pre.size(); ++i) {
        auto p = x->pre[i], q = y->pre[i];
        auto np = number(p), nq = number(q);
        int c = np && nq ? cmp(*np, *nq) : np ? -1 : nq ? 1 : cmp(p, q);
        if (c) return c;
    }
    // When every shared identifier ties, the longer list is greater: 1.0.0-rc sorts before
    // 1.0.0-rc.1.
    return cmp(x->pre.size(), y->pre.size());
}

} // namespace qv::update
