#pragma once

#include <span>
#include <string_view>

namespace qv {

// Version id of the skill files; bumped whenever a text below changes.
inline constexpr std::string_view kSkillVersion = "quorvane-skill v8";
// First line of both skill texts: how an installed skill file is recognised as current.
inline constexpr std::string_view kSkillMarkerLine = "<!-- quorvane-skill v8 -->";

// Pointer block markers. The prefix matches a start line of any version, so an older
// block is found and replaced whole.
inline constexpr std::string_view kPointerStartLine = "<!-- quorvane:start v8 -->";
inline constexpr std::string_view kPointerStartPrefix = "<!-- quorvane:start";
inline constexpr std::string_view kPointerEndMarker = "<!-- quorvane:end -->";

// The two skills, in installation order, and the folder name an earlier release used.
inline constexpr std::string_view kBaseSkillName = "quorvane";
inline constexpr std::string_view kManagerSkillName = "quorvane-manager";
inline constexpr std::string_view kLegacySkillName = "quorvane-portal";

// The texts written byte for byte into the agents' configuration (see texts.cpp).
extern const std::string_view kQuorvaneSkillText;
extern const std::string_view kQuorvaneManagerSkillText;
extern const std::string_view kPointerBlock;

struct Skill {
    std::string_view name;
    std::string_view text;
};

// Both skills in order: the base skill, then the manager skill.
std::span<const Skill> skills();

} // namespace qv
