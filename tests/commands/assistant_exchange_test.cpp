// The assistant's exchanges answer the page later, from the assistant's worker, in the order
// they came, while the calling thread goes on at once.

#include <commands/invoke_handler.hpp>
#include <orchestrator/http_client.hpp>
#include <orchestrator/state.hpp>
#include <orchestrator/texts.hpp>
#include <terminal/pty_state.hpp>
#include <workspace/connections.hpp>
#include <workspace/notes.hpp>

#include <support/scoped_env.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;
constexpr auto kPatience = 60s;

// A model that answers each request only when the test lets it go, with "re: " and the
// conversation's first message.
class GatedModel final : public HttpClient {
public:
    Result<HttpResponse> send(const HttpRequest& request) override {
        const json body = json::parse(request.body);
        std::unique_lock lock(m_mutex);
        const std::size_t index = m_asked.size();
        m_asked.push_back(body["messages"][0]["content"].get<std::string>());
        m_changed.notify_all();
        // Bounded, so an exchange run on the calling thread fails the test instead of hanging it.
        m_changed.wait_for(lock, kPatience, [&] { return m_released > index; });
        json reply = {
            {"content", json::array({{{"text", "re: " + m_asked[index]}, {"type", "text"}}})},
            {"stop_reason", "end_turn"}};
        return HttpResponse{200, reply.dump()};
    }

    // The messages asked so far, once `count` of them have come (or the patience ran out).
    std::vector<std::string> asked(std::size_t count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, kPatience, [&] { return m_asked.size() >= count; });
        return m_asked;
    }
    void release_one() {
        std::lock_guard lock(m_mutex);
        ++m_released;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_asked;
    std::size_t m_released = 0;
};

// Every answer the page got, from whichever thread, in arrival order.
class Answers {
public:
    std::function<void(Result<json>)> responder(std::string label) {
        return [this, label](Result<json> r) {
            std::lock_guard lock(m_mutex);
            m_got.push_back(label + " " + (r ? "ok " + r->dump() : "err " + r.error()));
            m_changed.notify_all();
        };
    }
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, kPatience, [&] { return m_got.size() >= count; });
        return m_got;
    }
    std::vector<std::string> now() {
        std::lock_guard lock(m_mutex);
        return m_got;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_got;
};

class AssistantExchangeTest : public ::testing::Test {
protected:
    AssistantExchangeTest() { m_states.manage(make_state()); }

    std::shared_ptr<OrchestratorState> make_state() {
        OrchestratorEndpoints endpoints;
        endpoints.http = m_model;
        return std::make_shared<OrchestratorState>(OrchestratorState::with_provider(
            std::make_shared<PtyState>(), NotesInner::load(m_home.path() / "notes"),
            std::make_shared<ConnectionsState>(), LlmProvider::Claude, std::move(endpoints)));
    }
    ~AssistantExchangeTest() override {
        // Nothing may stay blocked in the model once the test is over.
        for (int i = 0; i < 8; ++i)
            m_model->release_one();
        m_answers.wait_for(m_calls);
    }

    bool call(const std::string& label, const std::string& cmd, json args) {
        ++m_calls;
        return invoke_handler(InvokeRequest{cmd, std::move(args), m_answers.responder(label)},
                              m_states);
    }

    test::TempDir m_home;
    test::ScopedEnv m_home_env{"HOME", m_home.path().string()};
    test::ScopedEnv m_key{"ANTHROPIC_API_KEY", "test-key"};
    std::shared_ptr<GatedModel> m_model = std::make_shared<GatedModel>();
    StateRegistry m_states;
    Answers m_answers;
    // Calls whose answer is recorded: the test waits for them all before it ends.
    std::size_t m_calls = 0;
};

TEST_F(AssistantExchangeTest, SendsReturnAtOnceAndAreAnsweredLaterInOrder) {
    ASSERT_TRUE(call("first", "quory_send", {{"message", "one"}}));
    ASSERT_TRUE(call("second", "quory_send", {{"message", "two"}}));
    // Neither is answered while the model holds the first; the status does not wait for them.
    ASSERT_TRUE(call("status", "quory_status", json::object()));
    EXPECT_EQ(m_answers.now(),
              (std::vector<std::string>{R"(status ok {"available":true,"provider":"claude"})"}));
    // The second exchange starts only once the first has been answered.
    EXPECT_EQ(m_model->asked(1), (std::vector<std::string>{"one"}));
    m_model->release_one();
    EXPECT_EQ(m_model->asked(2), (std::vector<std::string>{"one", "two"}));
    m_model->release_one();
    EXPECT_EQ(m_answers.wait_for(3),
              (std::vector<std::string>{R"(status ok {"available":true,"provider":"claude"})",
                                        R"(first ok {"reply":"re: one","toolCalls":[]})",
                                        R"(second ok {"reply":"re: two","toolCalls":[]})"}));
}

TEST_F(AssistantExchangeTest, BadArgumentsAreAnsweredAtOnceFailuresLater) {
    ASSERT_TRUE(call("nomessage", "quory_send", json::object()));
    ASSERT_TRUE(call("noname", "quory_summarize", {{"terminalName", 3}}));
    EXPECT_EQ(m_answers.now().size(), 2u);
    // A summary of a terminal that does not exist fails without asking the model.
    ASSERT_TRUE(call("unknown", "quory_summarize", {{"terminalName", "Ghost"}}));
    auto got = m_answers.wait_for(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].rfind("nomessage err invalid args `message`", 0), 0u) << got[0];
    EXPECT_EQ(got[1].rfind("noname err invalid args `terminalName`", 0), 0u) << got[1];
    EXPECT_EQ(got[2], std::string("unknown err ") + quory_texts::kNoTerminalPrefix + "Ghost'");
}

TEST_F(AssistantExchangeTest, AResponderThatThrowsLeavesTheWorkerServing) {
    ASSERT_TRUE(invoke_handler(
        InvokeRequest{"quory_summarize",
                      {{"terminalName", "Ghost"}},
                      [](Result<json>) { throw std::runtime_error("the page is gone"); }},
        m_states));
    ASSERT_TRUE(call("after", "quory_send", {{"message", "still there?"}}));
    m_model->release_one();
    auto got = m_answers.wait_for(1);
    EXPECT_EQ(
        got, (std::vector<std::string>{R"(after ok {"reply":"re: still there?","toolCalls":[]})"}));
}

// As at the program's end: every handle but the exchange's own is gone while the model still
// thinks. The exchange still runs to its answer on what it holds.
TEST_F(AssistantExchangeTest, AnExchangeOutlivesTheStatesThatStartedIt) {
    {
        StateRegistry states;
        states.manage(make_state());
        ++m_calls;
        ASSERT_TRUE(invoke_handler(
            InvokeRequest{"quory_send", {{"message", "late"}}, m_answers.responder("late")},
            states));
        EXPECT_EQ(m_model->asked(1), (std::vector<std::string>{"late"}));
    }
    m_model->release_one();
    EXPECT_EQ(m_answers.wait_for(1),
              (std::vector<std::string>{R"(late ok {"reply":"re: late","toolCalls":[]})"}));
}

} // namespace
} // namespace qv
