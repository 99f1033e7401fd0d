/*
 * Fixture for orchestrator tests. Each test gets its own scratch HOME, notes store, session table
 * and connections, plus helpers to build orchestrator state aimed at a chosen Anthropic URL and to
 * seed named terminals with scrollback.
 */
#pragma once

#include "loopback_http_server.hpp"

#include <orchestrator/state.hpp>

#include <support/scoped_env.hpp>
#include <support/temp_dir.hpp>

#include <terminal/pty_state.hpp>
#include <workspace/connections.hpp>
#include <workspace/notes.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace qv::test {

// A scratch HOME, an empty notes store in it, an empty session table, and the assistant's
// environment cleared so no test reaches a real server.
class OrchestratorTest : public ::testing::Test {
protected:
    TempDir m_home;
    // This is declared after m_home because members initialise in declaration order, so the
    // directory exists before HOME points at it.
    ScopedEnv m_home_env{"HOME", m_home.path().string()};
    ScopedEnv m_llm{"QUORVANE_LLM", std::nullopt};
    ScopedEnv m_key{"ANTHROPIC_API_KEY", std::nullopt};
    // The Ollama URL points at a loopback port that has no listener, so any attempt to use it
    // fails to connect.
    ScopedEnv m_url{"QUORVANE_OLLAMA_URL",
                    "http://127.0.0.1:" + std::to_string(unused_loopback_port())};
    ScopedEnv m_model{"QUORVANE_OLLAMA_MODEL", std::nullopt};
    std::shared_ptr<PtyState> m_pty = std::make_shared<PtyState>();
    std::shared_ptr<NotesInner> m_notes = NotesInner::load(m_home.path() / "notes");
    std::shared_ptr<ConnectionsState> m_connections = std::make_shared<ConnectionsState>();

    OrchestratorState state_with(LlmProvider provider, const std::string& anthropic_url = "",
                                 long chat_timeout_ms = 5000) {
        OrchestratorEndpoints endpoints;
        // An empty URL keeps the endpoint's own default. The chat timeout defaults to 5000 ms.
        if (!anthropic_url.empty()) endpoints.anthropic_messages_url = anthropic_url;
        endpoints.chat_timeout_ms = chat_timeout_ms;
        return OrchestratorState::with_provider(m_pty, m_notes, m_connections, provider,
                                                std::move(endpoints));
    }

    void add_terminal(const std::string& id, const std::string& name, std::string scrollback) {
        // The session table stays locked while the new session is inserted.
        auto table = m_pty->lock();
        auto session = std::make_unique<TerminalSession>();
        session->name = name;
        session->scrollback = std::move(scrollback);
        table->emplace(id, std::move(session));
    }
};

} // namespace qv::test
