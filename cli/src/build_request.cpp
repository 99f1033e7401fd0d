/*
 * Turns the words of a command line into the JSON request for the bridge, or into a usage error
 * that ends the call before anything is sent. build_request finds the command word in kCommands
 * and starts every request from base_request, which carries the command, token and terminal id. It
 * then hands the words after the command word to that command's builder through a Words view.
 * Builders return a usage line as soon as too few operands are given, and those that take a fixed
 * number of operands ignore any beyond them. Note content absent from the arguments comes from
 * standard input through read_stdin_content, and read offsets and limits go through
 * parse_count_flag.
 */
#include "build_request.hpp"

#include "printers.hpp"

#include <core/json.hpp>
#include <core/utf8.hpp>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace qv::cli {
namespace {

using nlohmann::json;

// A usage line may quote the caller's own words: shown escaped like everything else.
UsageError usage(std::string_view line) {
    // The program prefix and the closing newline make each result one whole line, so the
    // unknown-subcommand paths can join two of these messages into two complete lines.
    return UsageError{"quorvane: " + visible_line(line) + "\n"};
}

const char* const kNoteUsage =
    "usage: quorvane note list | create | read | write | edit | delete (see 'quorvane help')";
const char* const kRoleUsage =
    "usage: quorvane role list | create \"Name\" \"Prompt\" | show \"Name\" | edit \"Name\" "
    "\"old\" \"new\" | write \"Name\" \"prompt\" | delete \"Name\" | assign \"Recruit\" "
    "(\"Role\" | --none)";

// The words after the command word (or after a sub-command word): operand(i) is 1-based.
struct Words {
    // Borrowed, not owned: the vector must outlive the Words that refer to it.
    const std::vector<std::string>& all;
    std::size_t first; // index of operand 1
    // Gives zero instead of wrapping when first lies past the end; for example a size of 2 with
    // first 2 gives 0.
    std::size_t count() const { return all.size() > first ? all.size() - first : 0; }
    // No bounds check, so callers compare count() first; with first 1, operand 1 is all[1], the
    // word right after the command word.
    const std::string& operator()(std::size_t i) const { return all[first + i - 1]; }
};

// With "--batch", the second operand must parse as a JSON object and becomes the "batch" field;
// otherwise the first two operands become target and prompt.
BuildOutcome build_ask(json req, const Words& ops) {
    if (ops.count() >= 1 && ops(1) == "--batch") {
        if (ops.count() < 2) {
            return usage("usage: quorvane ask --batch '{\"Name\":\"prompt\", \u2026}'");
        }
        auto parsed = parse_json_bounded(ops(2));
        // The parser's own error text follows the hint, so the user sees why the JSON was
        // rejected.
        if (!parsed) return usage("--batch needs valid JSON: " + parsed.error());
        json batch = std::move(*parsed);
        if (!batch.is_object()) {
            return usage("--batch expects a JSON object {\"Name\":\"prompt\"}");
        }
        req["batch"] = std::move(batch);
        return req;
    }
    if (ops.count() < 2) {
        return usage("usage: quorvane ask \"Name\" \"prompt\"  |  quorvane ask --batch '{\u2026}'");
    }
    req["target"] = ops(1);
    req["prompt"] = ops(2);
    return req;
}

BuildOutcome build_recruit(json req, const Words& ops) {
    if (ops.count() < 1) {
        return usage("usage: quorvane recruit \"Codename\" [--role \"Role\"] [--command \"cmd\"]");
    }
    req["name"] = ops(1);
    // Flags are read in pairs from operand 2, and a repeated flag overwrites its earlier value;
    // "recruit A --role R --command x" gives name A, role R and cmd x.
    for (std::size_t i = 2; i <= ops.count(); i += 2) {
        const std::string& flag = ops(i);
        const char* key = flag == "--role"      ? "role"
                          : flag == "--preset"  ? "preset"
                          : flag == "--command" ? "cmd"
                                                : nullptr;
        if (!key) return usage("unknown recruit flag: " + flag);
        // A flag given as the last operand has no value, for example operand 2 when the count is
        // 2.
        if (i + 1 > ops.count()) return usage(flag + " requires a value");
        req[key] = ops(i + 1);
    }
    return req;
}

BuildOutcome build_preset(json req, const Words& ops) {
    // No operand at all is taken as "list", so both forms send sub "list".
    if (ops.count() >= 1 && ops(1) != "list") {
        UsageError e = usage("usage: quorvane preset list");
        // An empty word gets only the usage line; any other unknown word adds a second line naming
        // it.
        if (!ops(1).empty()) e.message += usage("unknown preset subcommand: " + ops(1)).message;
        return e;
    }
    req["sub"] = "list";
    return req;
}

BuildOutcome build_note(json req, const Words& ops) {
    // An empty sub-command word is treated the same as a missing one.
    const std::string sub = ops.count() >= 1 ? ops(1) : std::string();
    if (sub.empty()) return usage(kNoteUsage);
    // Shifts operand 1 to the word after the sub-command.
    Words rest{ops.all, ops.first + 1};
    req["sub"] = sub;
    if (sub == "list") return req;
    // For create, name and content are both optional; with fewer than two operands the content
    // comes from standard input, and when there is none the request carries no content field.
    if (sub == "create") {
        if (rest.count() >= 1) req["name"] = rest(1);
        if (rest.count() >= 2) {
            req["content"] = rest(2);
        } else {
            auto in = read_stdin_content();
            if (auto* e = std::get_if<UsageError>(&in)) return *e;
            if (auto& text = std::get<0>(in)) req["content"] = *text;
        }
        return req;
    }
    if (sub == "read") {
        if (rest.count() < 1) {
            return usage("usage: quorvane note read \"Name\" [--offset N] [--limit M]");
        }
        req["name"] = rest(1);
        // Flags come in pairs, and the last occurrence of a flag wins; a flag with no value after
        // it passes nullptr, so parse_count_flag reports the missing value.
        for (std::size_t i = 2; i <= rest.count(); i += 2) {
            const std::string& flag = rest(i);
            if (flag != "--offset" && flag != "--limit") {
                return usage("unknown note read flag: " + flag);
            }
            const std::string* value = i + 1 <= rest.count() ? &rest(i + 1) : nullptr;
            auto n = parse_count_flag(value, flag);
            if (auto* e = std::get_if<UsageError>(&n)) return *e;
            req[flag == "--offset" ? "offset" : "limit"] = std::get<std::uint64_t>(n);
        }
        return req;
    }
    // Unlike create, write requires content, so empty or console input gives the write usage line.
    if (sub == "write") {
        UsageError write_usage = usage("usage: quorvane note write \"Name\" \"content\"");
        if (rest.count() < 1) return write_usage;
        req["name"] = rest(1);
        if (rest.count() >= 2) {
            req["content"] = rest(2);
            return req;
        }
        auto in = read_stdin_content();
        if (auto* e = std::get_if<UsageError>(&in)) return *e;
        auto& text = std::get<0>(in);
        if (!text) return write_usage;
        req["content"] = *text;
        return req;
    }
    if (sub == "edit") {
        if (rest.count() < 3) return usage("usage: quorvane note edit \"Name\" \"old\" \"new\"");
        req["name"] = rest(1);
        req["old"] = rest(2);
        req["new"] = rest(3);
        return req;
    }
    if (sub == "delete") {
        if (rest.count() < 1) return usage("usage: quorvane note delete \"Name\"");
        req["name"] = rest(1);
        return req;
    }
    // Unknown sub-commands get the full note usage followed by a line naming the word.
    UsageError e = usage(kNoteUsage);
    e.message += usage("unknown note subcommand: " + sub).message;
    return e;
}

// Every request starts from these three fields, and builders only add fields to them.
json base_request(const std::string& command, const std::string& token,
                  const std::string& terminal_id) {
    return json{{"command", command}, {"terminalId", terminal_id}, {"token", token}};
}

BuildOutcome build_role(json req, const Words& ops) {
    const std::string sub = ops.count() >= 1 ? ops(1) : std::string();
    if (sub.empty()) return usage(kRoleUsage);
    Words rest{ops.all, ops.first + 1};
    req["sub"] = sub;
    // Yields the given usage line when fewer than n operands follow the sub-command word.
    auto need = [&](std::size_t n, const char* usage_line) -> std::optional<UsageError> {
        if (rest.count() < n) return usage(usage_line);
        return std::nullopt;
    };
    if (sub == "list") return req;
    if (sub == "create" || sub == "write") {
        if (auto e =
                need(2, sub == "create" ? "usage: quorvane role create \"Name\" \"Prompt\""
                                        : "usage: quorvane role write \"Name\" \"new prompt\"")) {
            return *e;
        }
        req["name"] = rest(1);
        req["prompt"] = rest(2);
        return req;
    }
    if (sub == "show" || sub == "delete") {
        if (auto e = need(1, sub == "show" ? "usage: quorvane role show \"Name\""
                                           : "usage: quorvane role delete \"Name\"")) {
            return *e;
        }
        req["name"] = rest(1);
        return req;
    }
    if (sub == "edit") {
        if (auto e = need(3, "usage: quorvane role edit \"Name\" \"old\" \"new\"")) return *e;
        req["name"] = rest(1);
        req["old"] = rest(2);
        req["new"] = rest(3);
        return req;
    }
    if (sub == "assign") {
        if (auto e = need(2, "usage: quorvane role assign \"Recruit\" \"Role\"  |  quorvane role "
                             "assign \"Recruit\" --none")) {
            return *e;
        }
        req["recruit"] = rest(1);
        // The word "--none" is always read as the flag: the request carries none true and no role
        // field.
        if (rest(2) == "--none") {
            req["none"] = true;
        } else {
            req["role"] = rest(2);
        }
        return req;
    }
    UsageError e = usage(kRoleUsage);
    e.message += usage("unknown role subcommand: " + sub).message;
    return e;
}

// list and debug take no operands, and any extra words are dropped.
BuildOutcome build_bare(json req, const Words&) {
    return req;
}

BuildOutcome build_check(json req, const Words& ops) {
    if (ops.count() < 1) return usage("usage: quorvane check \"Name\"");
    req["target"] = ops(1);
    return req;
}

BuildOutcome build_connect(json req, const Words& ops) {
    if (ops.count() < 2) return usage("usage: quorvane connect \"From\" \"To\"");
    req["from"] = ops(1);
    req["to"] = ops(2);
    return req;
}

BuildOutcome build_dismiss(json req, const Words& ops) {
    if (ops.count() < 1) return usage("usage: quorvane dismiss \"Name\"");
    req["name"] = ops(1);
    return req;
}

// The tool's commands, compared byte for byte; each builds its request from the words after
// the command word.
struct Command {
    std::string_view name;
    BuildOutcome (*build)(json req, const Words& ops);
};
// Searched in order, with the first byte-equal name winning; "role" reaches build_role here
// exactly as it does through build_role_request.
constexpr Command kCommands[] = {
    {"list", build_bare},       {"debug", build_bare},      {"check", build_check},
    {"ask", build_ask},         {"connect", build_connect}, {"dismiss", build_dismiss},
    {"recruit", build_recruit}, {"preset", build_preset},   {"role", build_role},
    {"note", build_note},
};

} // namespace

std::variant<std::uint64_t, UsageError> parse_count_flag(const std::string* value,
                                                         const std::string& flag) {
    UsageError bad = usage(flag + " requires a positive integer");
    if (!value) return bad;
    std::string_view digits = *value;
    // Only one leading "+" is removed, so "+" alone becomes empty and is rejected; a "-" fails the
    // digit check, while "0" is accepted.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return bad;
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return bad;
        auto d = static_cast<std::uint64_t>(c - '0');
        // n * 10 + d fits only while n <= (UINT64_MAX - d) / 10; 18446744073709551615 is accepted
        // and 18446744073709551616 is rejected at its last digit.
        if (n > (UINT64_MAX - d) / 10) return bad;
        n = n * 10 + d;
    }
    return n;
}

std::variant<std::optional<std::string>, UsageError> read_stdin_content() {
    // Nothing is read from a terminal, which counts as no content.
    if (::isatty(STDIN_FILENO)) return std::optional<std::string>();
    std::string data;
    char buf[8192];
    for (;;) {
        // Reads 8 KB at a time until end of input, retrying reads interrupted by a signal.
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A closed standard input holds no content, like an empty one.
            if (errno == EBADF) break;
            return usage(std::string("failed to read note content from stdin: ") +
                         std::strerror(errno));
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    // Validated only after the whole stream is in, so an invalid byte anywhere rejects everything.
    if (!is_valid_utf8(data)) {
        return usage("failed to read note content from stdin: stream did not contain valid UTF-8");
    }
    if (data.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(data));
}

BuildOutcome build_role_request(const std::vector<std::string>& args, const std::string& token,
                                const std::string& terminal_id) {
    // args[0] is skipped and the command name is always "role", whatever word stands there.
    return build_role(base_request("role", token, terminal_id), Words{args, 1});
}

BuildOutcome build_request(const std::vector<std::string>& args, const std::string& token,
                           const std::string& terminal_id) {
    // at() throws std::out_of_range on an empty vector, so callers must pass at least the command
    // word.
    const std::string& cmd = args.at(0);
    for (const Command& c : kCommands)
        if (c.name == cmd) return c.build(base_request(cmd, token, terminal_id), Words{args, 1});
    // The second field requests the help text on standard output after this message.
    return UsageError{usage("unknown command: " + cmd).message, true};
}

} // namespace qv::cli
