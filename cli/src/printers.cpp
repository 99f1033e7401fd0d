/*
 * Turns a bridge reply's result into the text the command-line tool shows. print_result picks a
 * printer by the first word of the call and, for role and note, by the second. Each printer
 * appends lines to a Printed's out, and an ask awaiting input also adds a hint to err. Small
 * lookups read the JSON leniently: a missing or mistyped member gives an empty text, a null list,
 * false or "?". Names and other parties' texts pass through visible, which writes control
 * characters and undecodable bytes as escapes. A note read for a reader that is not a terminal
 * skips this and is flagged for writing as stored.
 */
#include "printers.hpp"

#include <core/utf8.hpp>

#include <cstdint>

namespace qv::cli {
namespace {

using nlohmann::json;

// Callers cannot tell an empty text from a missing, non-string or non-object one: all three give
// an empty string.
std::string text_of(const json& v, const char* key) {
    if (!v.is_object()) return {};
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A list member counts only as an array with at least one element.
const json* present_list(const json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    if (it == v.end() || !it->is_array() || it->empty()) return nullptr;
    return &*it;
}

// Only a JSON boolean true counts; the string "true" or the number 1 give false.
bool is_true(const json& v, const char* key) {
    if (!v.is_object()) return false;
    auto it = v.find(key);
    return it != v.end() && it->is_boolean() && it->get<bool>();
}

// An empty text becomes "\n" alone, so callers that want a placeholder for empty text test for it
// first.
std::string with_final_lf(std::string s) {
    if (s.empty() || s.back() != '\n') s += '\n';
    return s;
}

// The White_Space property. The tool links no ICU library (its start-up time matters more);
// a test holds this list to ICU's u_isUWhiteSpace.
bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// `prefix` and two lower-case hex digits of `v` (below 0x100).
void append_escape(std::string& out, const char* prefix, unsigned v) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += prefix;
    // High nibble first, then low: v = 0x7F gives "7f".
    out += kHex[(v >> 4) & 0xF];
    out += kHex[v & 0xF];
}

// next_scalar advances i past the bytes it decoded, so bytes is the exact source slice of each
// character; whatever is not escaped is copied as those bytes.
std::string visible(std::string_view s, bool keep_lines) {
    // Indexed by c - 0x07: a line feed, 0x0A, gives kNamed[3], 'n', and is written as "\n" when
    // lines are not kept.
    static constexpr std::string_view kNamed = "abtnvfr"; // 0x07 to 0x0D
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t start = i;
        const char32_t c = next_scalar(s, i);
        const std::string_view bytes = s.substr(start, i - start);
        // A U+FFFD not spelled by its own three-byte encoding stands for bytes that did not
        // decode, and each of them is written as \xNN; a genuine U+FFFD in the text is kept.
        if (c == 0xFFFD && bytes != "\xEF\xBF\xBD") {
            for (unsigned char b : bytes)
                append_escape(out, "\\x", b);
        } else if (keep_lines &&
                   (c == '\n' || c == '\t' || (c == '\r' && i < s.size() && s[i] == '\n'))) {
            // Only a carriage return directly followed by a line feed survives; a lone one falls
            // through and becomes "\r".
            out += bytes;
        } else if (c >= 0x07 && c <= 0x0D) {
            out += '\\';
            out += kNamed[c - 0x07];
        } else if (c == 0x1B) {
            // ESC lies outside the 0x07 to 0x0D range of kNamed, so it is named here.
            out += "\\e";
        } else if (c < 0x20 || c == 0x7F) {
            // The remaining C0 characters and DEL: 0x01 gives "\x01", 0x7F gives "\x7f".
            append_escape(out, "\\x", static_cast<unsigned>(c));
        } else if (c >= 0x80 && c <= 0x9F) {
            append_escape(out, "\\u00", static_cast<unsigned>(c));
        } else {
            out += bytes;
        }
    }
    return out;
}

// A name from the result as it is shown: "?" when missing, control characters escaped.
std::string shown_name(const json& v) {
    return visible_line(name_of(v));
}

// A missing or empty agents list prints the "none" line, while the notes section appears only when
// at least one note exists, each marked when its connected member is true.
void print_list(const json& result, std::string& out) {
    if (auto agents = present_list(result, "agents")) {
        out += "Verbundene Agenten:\n";
        for (const auto& a : *agents)
            out += "  - " + shown_name(a) + "\n";
    } else {
        out += "Keine anderen Agenten verbunden.\n";
    }
    if (auto notes = present_list(result, "notes")) {
        out += "Notizen:\n";
        for (const auto& n : *notes) {
            out += "  - " + shown_name(n) + (is_true(n, "connected") ? " (verbunden)\n" : "\n");
        }
    }
}

void print_ask(const std::vector<std::string>& args, const json& result, Printed& p) {
    if (result.is_object()) {
        auto it = result.find("results");
        // A results array means one block per entry. The return below skips the single-output
        // path, so an empty array prints nothing at all.
        if (it != result.end() && it->is_array()) {
            for (const auto& e : *it) {
                auto err = e.is_object() ? e.find("error") : e.end();
                // An entry with a string error shows that error as one line and ignores its
                // output.
                if (e.is_object() && err != e.end() && err->is_string()) {
                    p.out += "=== " + shown_name(e) + " (Fehler) ===\n" +
                             visible_line(err->get<std::string>()) + "\n\n";
                } else if (is_true(e, "awaitingInput")) {
                    p.out += "=== " + shown_name(e) + " (\u26A0 wartet auf Eingabe) ===\n" +
                             visible_text(text_of(e, "output")) + "\n\n";
                } else {
                    p.out += "=== " + shown_name(e) + " ===\n" +
                             visible_text(text_of(e, "output")) + "\n\n";
                }
            }
            return;
        }
    }
    std::string output = text_of(result, "output");
    // Output that is missing or only white space prints the placeholder instead.
    p.out +=
        has_non_white_space(output) ? with_final_lf(visible_text(output)) : "(keine Ausgabe)\n";
    if (is_true(result, "awaitingInput")) {
        // The hint names the call's second word, or "?" when the call has none.
        std::string target = args.size() > 1 ? visible_line(args[1]) : "?";
        p.err += "\u26A0 '" + target +
                 "' wartet auf Eingabe (Turn nicht beendet \u2014 ggf. erneut `ask`, um zu "
                 "antworten)\n";
    }
}

void print_presets(const json& result, std::string& out) {
    auto presets = present_list(result, "presets");
    if (!presets) {
        out += "Keine Presets definiert.\n";
        return;
    }
    out += "Verfügbare Presets:\n";
    for (const auto& e : *presets) {
        std::string command = visible_line(text_of(e, "command"));
        // The parenthesised command follows only when the entry's command is a non-empty string.
        out += "  - " + shown_name(e) + (command.empty() ? "" : "  (" + command + ")") + "\n";
    }
}

// Any sub-command not matched, an empty one included, prints the updated line with the result's
// name.
void print_role(const std::string& sub, const json& result, std::string& out) {
    if (sub == "create") {
        out += "Rolle angelegt: " + shown_name(result) + "\n";
    } else if (sub == "delete") {
        out += "Rolle gelöscht: " + shown_name(result) + "\n";
    } else if (sub == "assign") {
        // assign names the recruit from its own member, not from name, and shows "?" when it is
        // not a string.
        auto it = result.is_object() ? result.find("recruit") : result.end();
        bool text = result.is_object() && it != result.end() && it->is_string();
        out += "Recruit umgerollt: " +
               (text ? visible_line(it->get<std::string>()) : std::string("?")) + "\n";
    } else if (sub == "list") {
        if (auto roles = present_list(result, "roles")) {
            out += "Verfügbare Rollen:\n";
            for (const auto& r : *roles)
                out += "  - " + shown_name(r) + "\n";
        } else {
            out += "Keine Rollen definiert.\n";
        }
    } else if (sub == "show") {
        out +=
            "Rolle " + shown_name(result) + ":\n" + visible_text(text_of(result, "prompt")) + "\n";
    } else {
        out += "Rolle aktualisiert: " + shown_name(result) + "\n";
    }
}

void print_note(const std::string& sub, const json& result, Reader reader, Printed& p) {
    std::string& out = p.out;
    if (sub == "create") {
        out += "Notiz angelegt: " + shown_name(result) + "\n";
    } else if (sub == "delete") {
        out += "Notiz gelöscht: " + shown_name(result) + "\n";
    } else if (sub == "list") {
        if (auto notes = present_list(result, "notes")) {
            out += "Notizen:\n";
            for (const auto& n : *notes)
                out += "  - " + shown_name(n) + "\n";
        } else {
            out += "Keine Notizen vorhanden.\n";
        }
    } else if (sub == "read") {
        std::string content = text_of(result, "content");
        if (reader == Reader::Other) {
            // Nothing added: an empty note prints nothing, and no line feed is put at the end.
            out = std::move(content);
            p.out_as_stored = true;
        } else {
            // For a terminal an empty note shows a placeholder; other text is escaped and given a
            // final line feed.
            out += content.empty() ? "(leere Notiz)\n" : with_final_lf(visible_text(content));
        }
    } else {
        out += "Notiz aktualisiert: " + shown_name(result) + "\n";
    }
}

} // namespace

std::string visible_line(std::string_view s) {
    // Here line feeds and tabs too become \n and \t, so the result stays on one line.
    return visible(s, false);
}

std::string visible_text(std::string_view s) {
    return visible(s, true);
}

std::string name_of(const json& v) {
    if (!v.is_object()) return "?";
    auto it = v.find("name");
    return it != v.end() && it->is_string() ? it->get<std::string>() : std::string("?");
}

// An empty string, or one of spaces, tabs and line feeds only, gives false.
bool has_non_white_space(const std::string& s) {
    for (std::size_t i = 0; i < s.size();)
        if (!is_white_space(next_scalar(s, i))) return true;
    return false;
}

Printed print_result(const std::vector<std::string>& args, const json& result, Reader reader) {
    Printed p;
    // at throws std::out_of_range when args is empty, so callers pass at least the command word.
    const std::string& cmd = args.at(0);
    // With no second word sub is empty, which sends role and note to their last branch.
    std::string sub = args.size() > 1 ? args[1] : std::string();
    if (cmd == "list") {
        print_list(result, p.out);
    } else if (cmd == "ask" || cmd == "check") {
        print_ask(args, result, p);
    } else if (cmd == "connect") {
        p.out +=
            "Verbunden: " + visible_line(args.at(1)) + " <-> " + visible_line(args.at(2)) + "\n";
    } else if (cmd == "dismiss") {
        p.out += "Entlassen: " + shown_name(result) + "\n";
    } else if (cmd == "recruit") {
        p.out += "Recruit gespawnt: " + shown_name(result) + "\n";
    } else if (cmd == "preset") {
        print_presets(result, p.out);
    } else if (cmd == "role") {
        print_role(sub, result, p.out);
    } else if (cmd == "note") {
        print_note(sub, result, reader, p);
    }
    // An unknown command returns an empty Printed, so nothing is written.
    return p;
}

} // namespace qv::cli
