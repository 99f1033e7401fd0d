#pragma once

#include <orchestrator/types.hpp>

#include <optional>
#include <string>

namespace qv {

// Plain HTTP to the loopback address, port 11434, no path.
inline constexpr const char* kDefaultOllamaUrl = "http://127.0.0.1:11434";
inline constexpr const char* kDefaultOllamaModel = "llama3.1";

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

// ANTHROPIC_API_KEY trimmed, or none when unset, not valid UTF-8 or blank. Read anew each time
// and never kept: it goes into one request header and nowhere else.
std::optional<std::string> anthropic_api_key();

// QUORVANE_OLLAMA_MODEL and QUORVANE_OLLAMA_URL as they stand, else the defaults.
OllamaConfig ollama_config();

} // namespace qv
