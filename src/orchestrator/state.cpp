/*
 * Settles once which model provider the assistant uses and builds the state that holds it for the
 * run. choose_provider tries QUORVANE_LLM, then the Anthropic key, then a GET probe of the Ollama
 * server's /api/tags. make runs that choice on the endpoints' client, while with_provider takes a
 * provider as given. Both go through the private constructor, which supplies a libcurl client when
 * none was given, so http() has one to return.
 */
#include <orchestrator/state.hpp>

#include <orchestrator/environment.hpp>

#include <core/unicode.hpp>
#include <terminal/pty_state.hpp>
#include <workspace/connections.hpp>
#include <workspace/notes.hpp>

namespace qv {

// Used by quory_status; None, and any value outside the three cases, gives "none".
const char* provider_name(LlmProvider provider) {
    switch (provider) {
    case LlmProvider::Claude:
        return "claude";
    case LlmProvider::Ollama:
        return "ollama";
    case LlmProvider::None:
        break;
    }
    return "none";
}

LlmProvider choose_provider(HttpClient& http, long probe_timeout_ms) {
    if (auto forced = env_text("QUORVANE_LLM")) {
        // Trimmed and lowercased, so " Claude " selects Claude; any other value is ignored and the
        // rules below decide as if it were unset.
        std::string name = to_lower_full(trim_unicode_whitespace(*forced));
        if (name == "none") return LlmProvider::None;
        if (name == "claude") return LlmProvider::Claude;
        if (name == "ollama") return LlmProvider::Ollama;
    }
    // The key only decides the choice here; chat_backend reads it again for each request.
    if (anthropic_api_key()) return LlmProvider::Claude;

    HttpRequest probe;
    probe.url = env_text("QUORVANE_OLLAMA_URL").value_or(kDefaultOllamaUrl) + "/api/tags";
    probe.timeout_ms = probe_timeout_ms;
    auto reply = http.send(probe);
    // Any reply below 400 counts as a running server. A transport failure, a time-out after
    // probe_timeout_ms (400 by default) or an error status gives None for the whole run.
    return reply.ok() && reply->status < 400 ? LlmProvider::Ollama : LlmProvider::None;
}

OrchestratorState::OrchestratorState(std::shared_ptr<PtyState> pty,
                                     std::shared_ptr<NotesInner> notes,
                                     std::shared_ptr<ConnectionsState> connections,
                                     LlmProvider provider, OrchestratorEndpoints endpoints)
    : m_pty(std::move(pty)), m_notes(std::move(notes)), m_connections(std::move(connections)),
      m_provider(provider), m_endpoints(std::move(endpoints)) {
    // Covers with_provider, whose endpoints may come without a client.
    if (!m_endpoints.http) m_endpoints.http = make_curl_http_client();
}

OrchestratorState OrchestratorState::make(std::shared_ptr<PtyState> pty,
                                          std::shared_ptr<NotesInner> notes,
                                          std::shared_ptr<ConnectionsState> connections) {
    // Default endpoints: the public messages URL, a 400 ms probe and a 300000 ms (five-minute)
    // chat limit.
    return make(std::move(pty), std::move(notes), std::move(connections), {});
}

OrchestratorState OrchestratorState::make(std::shared_ptr<PtyState> pty,
                                          std::shared_ptr<NotesInner> notes,
                                          std::shared_ptr<ConnectionsState> connections,
                                          OrchestratorEndpoints endpoints) {
    // The client is needed for the probe before construction, so it is filled in here as well as
    // in the constructor.
    if (!endpoints.http) endpoints.http = make_curl_http_client();
    LlmProvider provider = choose_provider(*endpoints.http, endpoints.probe_timeout_ms);
    return OrchestratorState(std::move(pty), std::move(notes), std::move(connections), provider,
                             std::move(endpoints));
}

OrchestratorState OrchestratorState::with_provider(std::shared_ptr<PtyState> pty,
                                                   std::shared_ptr<NotesInner> notes,
                                                   std::shared_ptr<ConnectionsState> connections,
                                                   LlmProvider provider,
                                                   OrchestratorEndpoints endpoints) {
    return OrchestratorState(std::move(pty), std::move(notes), std::move(connections), provider,
                             std::move(endpoints));
}

} // namespace qv
