/*
 * Builds the bash and zsh start-up scripts from templates by putting the home folder text in place
 * of every {home}, and names the folder those scripts go in. Each script first sources the user's
 * own start-up files from that home, then installs hooks that print OSC 133 markers: A before the
 * prompt, B after it, C before a command runs and D when it has finished.
 */
#include <terminal/shell_integration.hpp>

#include <core/home.hpp>

namespace qv {
namespace {

// The preexec hook runs on the DEBUG trap, so it returns early during completion (COMP_LINE set)
// and for PROMPT_COMMAND itself, or every prompt would also print a C marker; the \[ \] pairs keep
// the markers out of bash's prompt width.
constexpr std::string_view kBash =
    "[ -f \"{home}/.profile\" ] && source \"{home}/.profile\"\n"
    "[ -f \"{home}/.bash_profile\" ] && source \"{home}/.bash_profile\"\n"
    "[ -f \"{home}/.bashrc\" ] && source \"{home}/.bashrc\"\n"
    "__qv_osc133_preexec() { [ -n \"$COMP_LINE\" ] && return; [ \"$BASH_COMMAND\" = "
    "\"$PROMPT_COMMAND\" ] && return; printf '\\033]133;C\\007'; }\n"
    "trap '__qv_osc133_preexec' DEBUG\n"
    "__qv_osc133_precmd() { printf '\\033]133;D\\007'; }\n"
    "PROMPT_COMMAND=\"__qv_osc133_precmd${PROMPT_COMMAND:+;$PROMPT_COMMAND}\"\n"
    "PS1='\\[\\033]133;A\\007\\]'$PS1'\\[\\033]133;B\\007\\]'\n";

// ZDOTDIR is pointed back at the home so zsh's later start-up files come from there; errors from
// autoload and add-zsh-hook are hidden, so a failure only leaves its markers out.
constexpr std::string_view kZsh = "export ZDOTDIR=\"{home}\"\n"
                                  "export HISTFILE=\"{home}/.zsh_history\"\n"
                                  "[ -f \"{home}/.zshrc\" ] && source \"{home}/.zshrc\"\n"
                                  "autoload -Uz add-zsh-hook 2>/dev/null\n"
                                  "_qv_osc133_precmd() { print -n '\\e]133;D\\a\\e]133;A\\a' }\n"
                                  "_qv_osc133_preexec() { print -n '\\e]133;C\\a' }\n"
                                  "add-zsh-hook precmd _qv_osc133_precmd 2>/dev/null\n"
                                  "add-zsh-hook preexec _qv_osc133_preexec 2>/dev/null\n"
                                  "PS1=$PS1$'%{\\e]133;B\\a%}'\n";

// The home text goes in as it is: no escaping, every occurrence the same.
std::string fill(std::string_view tmpl, std::string_view home) {
    static constexpr std::string_view kParam = "{home}";
    std::string out;
    // Room for the template plus eight copies of the home text without regrowing.
    out.reserve(tmpl.size() + 8 * home.size());
    std::size_t pos = 0;
    for (;;) {
        // Example: "a{home}b" with home "/h" finds at = 1, appends "a" then "/h", sets pos = 7;
        // the next search fails and "b" is appended, giving "a/hb".
        std::size_t at = tmpl.find(kParam, pos);
        if (at == std::string_view::npos) break;
        out.append(tmpl.substr(pos, at - pos));
        out.append(home);
        pos = at + kParam.size();
    }
    out.append(tmpl.substr(pos));
    return out;
}

} // namespace

std::string bash_integration_script(std::string_view home) {
    return fill(kBash, home);
}
std::string zsh_integration_script(std::string_view home) {
    return fill(kZsh, home);
}

std::optional<std::filesystem::path> shell_integration_folder() {
    auto home = home_value();
    if (!home) return std::nullopt;
    return std::filesystem::path(*home) / ".quorvane" / "shell-integration";
}

} // namespace qv
