/*
 * Pins the exact bash and zsh startup scripts built for a home directory, so any change to their
 * text fails here. Each script first sources the user's own startup files under that home. It then
 * hooks the shell to print OSC 133 marks: D then A before a prompt, B after the prompt text, and C
 * before a command runs. The home string is pasted in as given, with no quoting changes or
 * separator rewriting.
 */
#include <terminal/shell_integration.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace qv {
namespace {

// The bash script sources .profile, .bash_profile and .bashrc in that order. Its DEBUG trap
// returns early during completion and for PROMPT_COMMAND itself, so C marks only user commands.
// Any existing PROMPT_COMMAND is kept after a semicolon, and only when it is non-empty.
TEST(ShellIntegration, BashScriptPinned) {
    const std::string expected =
        "[ -f \"/home/u/.profile\" ] && source \"/home/u/.profile\"\n"
        "[ -f \"/home/u/.bash_profile\" ] && source \"/home/u/.bash_profile\"\n"
        "[ -f \"/home/u/.bashrc\" ] && source \"/home/u/.bashrc\"\n"
        "__qv_osc133_preexec() { [ -n \"$COMP_LINE\" ] && return; [ \"$BASH_COMMAND\" = "
        "\"$PROMPT_COMMAND\" ] && return; printf '\\033]133;C\\007'; }\n"
        "trap '__qv_osc133_preexec' DEBUG\n"
        "__qv_osc133_precmd() { printf '\\033]133;D\\007'; }\n"
        "PROMPT_COMMAND=\"__qv_osc133_precmd${PROMPT_COMMAND:+;$PROMPT_COMMAND}\"\n"
        "PS1='\\[\\033]133;A\\007\\]'$PS1'\\[\\033]133;B\\007\\]'\n";
    EXPECT_EQ(bash_integration_script("/home/u"), expected);
}

// The zsh script points ZDOTDIR and HISTFILE at the given home and prints D and A together in one
// precmd hook.
TEST(ShellIntegration, ZshScriptPinned) {
    const std::string expected = "export ZDOTDIR=\"/h\"\n"
                                 "export HISTFILE=\"/h/.zsh_history\"\n"
                                 "[ -f \"/h/.zshrc\" ] && source \"/h/.zshrc\"\n"
                                 "autoload -Uz add-zsh-hook 2>/dev/null\n"
                                 "_qv_osc133_precmd() { print -n '\\e]133;D\\a\\e]133;A\\a' }\n"
                                 "_qv_osc133_preexec() { print -n '\\e]133;C\\a' }\n"
                                 "add-zsh-hook precmd _qv_osc133_precmd 2>/dev/null\n"
                                 "add-zsh-hook preexec _qv_osc133_preexec 2>/dev/null\n"
                                 "PS1=$PS1$'%{\\e]133;B\\a%}'\n";
    EXPECT_EQ(zsh_integration_script("/h"), expected);
}

TEST(ShellIntegration, HomeInsertedVerbatim) {
    std::string s = bash_integration_script("C:\\Home\\u1");
    EXPECT_TRUE(
        s.starts_with("[ -f \"C:\\Home\\u1/.profile\" ] && source \"C:\\Home\\u1/.profile\"\n"));
    // These counts match the lines of the pinned scripts (8 for bash, 9 for zsh), so the inserted
    // home adds no line breaks.
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 8);
    std::string z = zsh_integration_script("x");
    EXPECT_EQ(std::count(z.begin(), z.end(), '\n'), 9);
    EXPECT_EQ(bash_integration_script("/h"), bash_integration_script("/h"));
}

} // namespace
} // namespace qv
