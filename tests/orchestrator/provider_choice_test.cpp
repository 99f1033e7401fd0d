/*
 * Tests how OrchestratorState::make picks an LLM provider from QUORVANE_LLM, ANTHROPIC_API_KEY and
 * a GET to the Ollama server's /api/tags. It also tests how the key and the Ollama settings are
 * read from the environment. The table test gives each case a fresh LoopbackHttpServer whose
 * answer the Probe value selects. It then checks the chosen provider, whether a probe reached the
 * server, and what quory_status reports.
 */
#include "fixture.hpp"

#include <orchestrator/commands.hpp>
#include <orchestrator/environment.hpp>

namespace qv::test {
namespace {

// The way the fake Ollama answers the probe; Refused points the URL at a port nothing listens on.
enum class Probe { Ok200, Error404, Error500, Stall, Refused };

struct ProviderCase {
    const char* label;
    std::optional<std::string> llm;
    std::optional<std::string> key;
    Probe probe;
    LlmProvider expected;
    // Whether exactly one probe request should reach the server.
    bool probed;
};

class ProviderChoiceTest : public OrchestratorTest {};

TEST_F(ProviderChoiceTest, FirstMatchingRuleWins) {
    // The cases show the order of the rules. A recognized QUORVANE_LLM value, trimmed and in any
    // case, wins outright. Otherwise a non-blank key selects Claude. Otherwise a probe answered
    // with 200 selects Ollama, and any other result selects None.
    const ProviderCase cases[] = {
        {"forced ollama, capitals and spaces", "  OLLAMA \t", "sk-x", Probe::Refused,
         LlmProvider::Ollama, false},
        {"forced none beats key and server", "NONE", "sk-x", Probe::Ok200, LlmProvider::None,
         false},
        {"forced claude without key", "claude", std::nullopt, Probe::Refused, LlmProvider::Claude,
         false},
        {"unknown value falls through to key", "gpt", "  sk-x  ", Probe::Refused,
         LlmProvider::Claude, false},
        {"empty value falls through to probe", "", std::nullopt, Probe::Ok200, LlmProvider::Ollama,
         true},
        {"invalid UTF-8 falls through", "\xff", std::nullopt, Probe::Error404, LlmProvider::None,
         true},
        {"blank key is no key", std::nullopt, "   ", Probe::Ok200, LlmProvider::Ollama, true},
        {"probe 500", std::nullopt, std::nullopt, Probe::Error500, LlmProvider::None, true},
        {"probe stalls past the time-out", std::nullopt, std::nullopt, Probe::Stall,
         LlmProvider::None, true},
        {"nothing listens", std::nullopt, std::nullopt, Probe::Refused, LlmProvider::None, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LoopbackHttpServer server([&](const RecordedRequest&) {
            FakeReply reply;
            // A stall also sets status 500, but the stalled reply is never sent.
            reply.status = c.probe == Probe::Ok200 ? 200 : c.probe == Probe::Error404 ? 404 : 500;
            reply.body = "{\"models\":[]}";
            reply.stall = c.probe == Probe::Stall;
            return reply;
        });
        ScopedEnv llm("QUORVANE_LLM", c.llm);
        ScopedEnv key("ANTHROPIC_API_KEY", c.key);
        ScopedEnv url("QUORVANE_OLLAMA_URL",
                      c.probe == Probe::Refused
                          ? "http://127.0.0.1:" + std::to_string(unused_loopback_port())
                          : server.base_url());
        OrchestratorEndpoints endpoints;
        // Only a stalled server may run into the time-out: on a loaded machine an answering one
        // can take longer than the program's 400 ms, and that must not change the verdict here.
        endpoints.probe_timeout_ms = c.probe == Probe::Stall ? 400 : 60'000;
        auto state = OrchestratorState::make(m_pty, m_notes, m_connections, endpoints);
        EXPECT_EQ(state.provider(), c.expected);
        auto requests = server.requests();
        // In Refused cases the URL names another port, so this server records nothing.
        ASSERT_EQ(requests.size(), c.probed ? 1u : 0u);
        if (c.probed) {
            EXPECT_EQ(requests[0].method, "GET");
            EXPECT_EQ(requests[0].path, "/api/tags");
        }
        auto status = quory_status(state);
        ASSERT_TRUE(status.ok());
        // quory_status reports the service as available for every provider except None.
        EXPECT_EQ(*status, (json{{"available", c.expected != LlmProvider::None},
                                 {"provider", provider_name(c.expected)}}));
    }
}

TEST_F(ProviderChoiceTest, ProbeUrlIsUsedAsItStands) {
    LoopbackHttpServer server([](const RecordedRequest&) { return FakeReply{200, "{}"}; });
    // The base URL is joined to "/api/tags" without normalizing, so a trailing slash yields the
    // path "//api/tags".
    ScopedEnv url("QUORVANE_OLLAMA_URL", server.base_url() + "/");
    auto state = OrchestratorState::make(m_pty, m_notes, m_connections, {});
    EXPECT_EQ(state.provider(), LlmProvider::Ollama);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "//api/tags");
}

TEST_F(ProviderChoiceTest, KeyAndLocalSettingsAreReadAsTheyStand) {
    {
        ScopedEnv key("ANTHROPIC_API_KEY", "\u3000 sk-abc \n");
        // The key is trimmed of Unicode whitespace, such as the ideographic space here, and not
        // only of ASCII spaces.
        EXPECT_EQ(anthropic_api_key(), std::optional<std::string>("sk-abc"));
    }
    {
        ScopedEnv model("QUORVANE_OLLAMA_MODEL", "");
        ScopedEnv url("QUORVANE_OLLAMA_URL", std::nullopt);
        auto config = ollama_config();
        // An empty model setting stays empty; the default applies only when the variable is unset.
        EXPECT_EQ(config.model, "");
        // An unset URL falls back to the local default address.
        EXPECT_EQ(config.base_url, "http://127.0.0.1:11434");
    }
    ScopedEnv model("QUORVANE_OLLAMA_MODEL", std::nullopt);
    EXPECT_EQ(ollama_config().model, "llama3.1");
}

} // namespace
} // namespace qv::test
