/*
 * Turns the release feed's JSON into the Release to offer, or into no release when the feed's
 * version is not newer than `current`. The text is depth-checked before parsing, the top-level
 * version is compared first, and only a newer one leads to the `platforms` entry for `platform`,
 * which must hold a non-empty url and signature.
 */
#include <update/release.hpp>

#include <core/json.hpp>

namespace qv::update {

Result<std::optional<Release>> parse_feed(std::string_view text, const std::string& current,
                                          const std::string& platform) {
    // Bounded before anything is built: a deep feed would otherwise exhaust the stack.
    if (!json_depth_within(text))
        return err("the release feed: nesting deeper than " + std::to_string(kMaxJsonDepth) +
                   " levels");
    auto parsed = parse_json_bounded(text);
    if (!parsed || !parsed->is_object()) return err("the release feed is not valid JSON");
    const json& feed = *parsed;
    auto str = [](const json& o, const char* key) -> std::optional<std::string> {
        auto it = o.find(key);
        if (it == o.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto version = str(feed, "version");
    if (!version) return err("the release feed names no version");
    auto order = compare_versions(*version, current);
    if (!order) return err("the release feed's version is not a version: " + *version);
    // Equal or older is not an error: the empty optional tells the caller there is nothing to
    // install.
    if (*order <= 0) return std::optional<Release>();
    auto platforms = feed.find("platforms");
    const json* entry = nullptr;
    if (platforms != feed.end() && platforms->is_object()) {
        if (auto it = platforms->find(platform); it != platforms->end()) entry = &*it;
    }
    if (!entry || !entry->is_object()) return err("the release feed has no entry for " + platform);
    Release r;
    // Strips one leading 'v', so "v2.1" becomes "2.1"; install compares the signed version,
    // stripped the same way, with this.
    r.version = version->substr(version->rfind('v', 0) == 0 ? 1 : 0);
    r.current_version = current;
    r.date = str(feed, "pub_date").value_or("");
    r.notes = str(feed, "notes").value_or("");
    auto url = str(*entry, "url");
    auto sig = str(*entry, "signature");
    if (!url || url->empty() || !sig || sig->empty())
        return err("the release feed's entry for " + platform + " lacks its url or signature");
    r.url = *url;
    r.signature = *sig;
    return std::optional<Release>(std::move(r));
}

} // namespace qv::update
