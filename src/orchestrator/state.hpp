#pragma once

#include <orchestrator/http_client.hpp>
#include <orchestrator/types.hpp>
#include <orchestrator/worker.hpp>

#include <memory>
#include <string>

namespace qv {

class PtyState;
class NotesInner;
class ConnectionsState;

// Where the assistant's requests go and how long they may take. The start-up uses the
// defaults; tests point them at a loopback server.
struct OrchestratorEndpoints {
    std::shared_ptr<HttpClient> http; // null: libcurl
    std::string anthropic_messages_url = "https://api.anthropic.com/v1/messages";
    long probe_timeout_ms = 400;
    // A model call holds the assistant's worker; a stalled server must not hold it forever.
    long chat_timeout_ms = 300000;
};

// The provider rule of the start: QUORVANE_LLM, then the key, then a probe of the local server.
LlmProvider choose_provider(HttpClient& http, long probe_timeout_ms);

// The assistant's state for the whole run. Never changes after construction; the stores behind
// the handles lock for themselves.
class OrchestratorState {
public:
    static OrchestratorState make(std::shared_ptr<PtyState> pty, std::shared_ptr<NotesInner> notes,
                                  std::shared_ptr<ConnectionsState> connections);
    static OrchestratorState make(std::shared_ptr<PtyState> pty, std::shared_ptr<NotesInner> notes,
                                  std::shared_ptr<ConnectionsState> connections,
                                  OrchestratorEndpoints endpoints);
    // With a provider already chosen: no environment is read and nothing is probed.
    static OrchestratorState with_provider(std::shared_ptr<PtyState> pty,
                                           std::shared_ptr<NotesInner> notes,
                                           std::shared_ptr<ConnectionsState> connections,
                                           LlmProvider provider, OrchestratorEndpoints endpoints);

    PtyState& pty() const { return *m_pty; }
    NotesInner& notes() const { return *m_notes; }
    LlmProvider provider() const { return m_provider; }
    HttpClient& http() const { return *m_endpoints.http; }
    const OrchestratorEndpoints& endpoints() const { return m_endpoints; }
    // Where the front end's exchanges with the model run, one after another.
    AssistantWorker& worker() const { return *m_worker; }

private:
    OrchestratorState(std::shared_ptr<PtyState> pty, std::shared_ptr<NotesInner> notes,
                      std::shared_ptr<ConnectionsState> connections, LlmProvider provider,
                      OrchestratorEndpoints endpoints);

    std::shared_ptr<PtyState> m_pty;
    std::shared_ptr<NotesInner> m_notes;
    // Held for the run only; no assistant operation reads the ropes.
    std::shared_ptr<ConnectionsState> m_connections;
    LlmProvider m_provider;
    OrchestratorEndpoints m_endpoints;
    std::shared_ptr<AssistantWorker> m_worker = std::make_shared<AssistantWorker>();
};

} // namespace qv
