/*
 * Reads the assistant's settings from the process environment on every call: variable text checked
 * as UTF-8, the Anthropic key trimmed of Unicode whitespace, and the Ollama model and URL with
 * fallbacks.
 */
#include <orchestrator/environment.hpp>

#include <core/unicode.hpp>
#include <core/utf8.hpp>

#include <cstdlib>

namespace qv {

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    // A value that is not valid UTF-8 counts as unset, so for the Ollama settings the default
    // applies.
    if (!value || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> anthropic_api_key() {
    auto raw = env_text("ANTHROPIC_API_KEY");
    if (!raw) return std::nullopt;
    std::string key(trim_unicode_whitespace(*raw));
    if (key.empty()) return std::nullopt;
    return key;
}

OllamaConfig ollama_config() {
    OllamaConfig config;
    config.model = env_text("QUORVANE_OLLAMA_MODEL").value_or(kDefaultOllamaModel);
    config.base_url = env_text("QUORVANE_OLLAMA_URL").value_or(kDefaultOllamaUrl);
    return config;
}

} // namespace qv
