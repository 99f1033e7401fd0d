/*
 * Declares the attention classifier and its spinner-change test, together with the default quiet
 * time and the built-in phrases that mark a screen as asking for input.
 */
#pragma once

#include <terminal/pty_state.hpp>

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Two seconds. The classifier reports Working whenever the quiet time is below the threshold it is
// given, so this is the shortest pause before Idle or Awaiting can appear.
inline constexpr std::chrono::seconds QUIET_THRESHOLD{2};

// Entries must be lower case, since the classifier lowers the screen before searching; an
// upper-case entry would never match. Each entry is a plain substring test over the trimmed
// screen, so "Continue? (Y/n)" matches "(y/n)". The size must equal the entry count: a missing
// entry would be an empty view, which matches every screen.
inline constexpr std::array<std::string_view, 18> AWAITING_PHRASES = {"(y/n)",
                                                                      "[y/n]",
                                                                      "(yes/no)",
                                                                      "[yes/no]",
                                                                      "y/n?",
                                                                      "do you want",
                                                                      "would you like",
                                                                      "continue?",
                                                                      "proceed?",
                                                                      "are you sure",
                                                                      "confirm?",
                                                                      "press enter",
                                                                      "press return",
                                                                      "press any key",
                                                                      "overwrite?",
                                                                      "(default:",
                                                                      "enter to confirm",
                                                                      "esc to"};

// Working, Awaiting or Idle (never Done) from two screen texts, the time since the screen last
// changed, whether a bell arrived and the last shell-integration marker.
TerminalStatus classify_attention(std::string_view previous, std::string_view current,
                                  std::chrono::nanoseconds quiet,
                                  std::chrono::nanoseconds threshold, bool bell,
                                  const std::vector<std::string>& extra_phrases, OscMarker marker);

// True when the texts differ only in spinner glyphs (white space ignored).
bool only_spinner_changed(std::string_view previous, std::string_view current);

} // namespace qv
