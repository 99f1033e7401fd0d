#include "run_cli.hpp"

#include "onboard.hpp"
#include "printers.hpp"
#include "send_request.hpp"
#include "texts.hpp"

#include <core/json.hpp>
#include <core/utf8.hpp>
#include <ipc/wire.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace qv::cli {
namespace {

using nlohmann::json;

// Everything the tool prints passes here (but a note's text read into a file or a pipe, which
// is no screen): whatever a printer missed, a control character in a name, a server's text or
// the caller's own words cannot retitle the window or clear the screen of whoever reads it.
// Line feeds and tabs are the printers' layout and stay.
void print_visible(std::FILE* f, const std::string& s) {
    if (s.empty()) return;
    const std::string shown = visible_text(s);
    std::fwrite(shown.data(), 1, shown.size(), f);
}

// A variable that is unset, empty or not valid UTF-8 counts as missing.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v || !is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

bool wants_help(const std::vector<std::string>& args) {
    return args.empty() || args[0] == "help" || args[0] == "-h" || args[0] == "--help";
}

} // namespace

int run_cli(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        // Words must be UTF-8 text; anything else is refused clearly instead of being sent.
        if (!is_valid_utf8(argv[i])) {
            std::fprintf(stderr, "quorvane: argument %d is not valid UTF-8\n", i);
            return 1;
        }
        args.emplace_back(argv[i]);
    }
    if (wants_help(args)) {
        print_visible(stdout, std::string(kHelpText));
        return 0;
    }
    if (args[0] == "onboard") {
        print_visible(stdout, onboarding_text());
        return 0;
    }
    auto socket = env_text("QUORVANE_SOCKET");
    if (!socket) {
        print_visible(
            stderr,
            "quorvane: only available inside Quorvane terminals (QUORVANE_SOCKET not set).\n");
        return 1;
    }
    std::string terminal_id = env_text("QUORVANE_TERMINAL_ID").value_or("");
    std::string token = env_text("QUORVANE_TOKEN").value_or("");

    auto built = build_request(args, token, terminal_id);
    if (auto* e = std::get_if<UsageError>(&built)) {
        print_visible(stderr, e->message);
        if (e->then_help) {
            std::fflush(stderr);
            print_visible(stdout, std::string(kHelpText));
        }
        return 1;
    }
    const json& request = std::get<json>(built);
    const bool debug = args[0] == "debug";
    if (debug) {
        print_visible(
            stdout, "=== Quorvane CLI Diagnostics ===\n\nTerminal ID:   " +
                        (terminal_id.empty() ? std::string("<none>") : visible_line(terminal_id)) +
                        "\nSocket:        " + visible_line(*socket) +
                        "\nSocket type:   named pipe\nConnection:    ");
        // The label stands on the screen while the tool connects.
        std::fflush(stdout);
    }
    const std::string line = wire::encode_request_line(request);
    if (line.size() > wire::kMaxRequestBytes) {
        print_visible(stderr, "quorvane: " + request_too_large_error(line.size()) + "\n");
        return 1;
    }
    auto sent = send_request_line(*socket, line);
    if (auto* f = std::get_if<SendFailure>(&sent)) {
        if (debug) {
            print_visible(stdout, "FAILED (" + visible_line(f->text) + ")\n");
        } else {
            print_visible(stderr, "quorvane: connection failed: " + visible_line(f->text) + "\n");
        }
        return 1;
    }
    if (debug) {
        print_visible(stdout, "OK\n\n");
        return 0;
    }
    const json& reply = std::get<json>(sent);
    auto ok = reply.is_object() ? reply.find("ok") : reply.end();
    if (!reply.is_object() || ok == reply.end() || !ok->is_boolean() || !ok->get<bool>()) {
        auto err = reply.is_object() ? reply.find("error") : reply.end();
        bool text = reply.is_object() && err != reply.end() && err->is_string();
        print_visible(stderr, "quorvane: " +
                                  (text ? visible_line(err->get<std::string>())
                                        : std::string("unknown error")) +
                                  "\n");
        return 1;
    }
    auto it = reply.find("result");
    const Reader reader = ::isatty(STDOUT_FILENO) ? Reader::Terminal : Reader::Other;
    Printed p = print_result(args, it != reply.end() ? *it : json(), reader);
    errno = 0;
    if (p.out_as_stored)
        std::fwrite(p.out.data(), 1, p.out.size(), stdout);
    else
        print_visible(stdout, p.out);
    // A result that never reached its reader (a full disk, a closed pipe) is no success: an
    // agent reading a note into a file would take the empty file for the note.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        print_visible(stderr, "quorvane: failed to write output: " +
                                  std::string(std::strerror(errno ? errno : EIO)) + "\n");
        return 1;
    }
    if (!p.err.empty()) {
        print_visible(stderr, p.err);
    }
    return 0;
}

} // namespace qv::cli
