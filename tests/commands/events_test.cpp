/*
 * Checks that the event helpers send each bridge notification under its name with its payload. It
 * also checks that an emitter that throws never lets the exception reach the code that sent the
 * event.
 */
#include <commands/events.hpp>

#include <support/recording_emitter.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

namespace qv {
namespace {

class ThrowingEmitter final : public EventEmitter {
public:
    // Every emit throws, whatever the event.
    void emit(const std::string&, const json&) override { throw std::runtime_error("gone"); }
};

TEST(Events, BridgeNotificationsAndTheirPayloads) {
    test::RecordingEmitter rec;
    emit_terminal_added(rec, "t-1", "Worker \"A\" \xC3\xA4 \xF0\x9F\x9A\x80");
    emit_terminal_removed(rec, "t-1");
    emit_connections_changed(rec);
    auto ev = rec.events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].name, "terminal:added");
    // The escaped bytes and quotes of the name come through as the same characters, with the
    // quotes escaped in the wire text.
    EXPECT_EQ(to_wire(ev[0].payload), R"({"name":"Worker \"A\" ä 🚀","terminalId":"t-1"})");
    EXPECT_EQ(ev[1].name, "terminal:removed");
    EXPECT_EQ(to_wire(ev[1].payload), R"({"terminalId":"t-1"})");
    EXPECT_EQ(ev[2].name, "connections:changed");
    // connections:changed carries no data; its payload is JSON null.
    EXPECT_TRUE(ev[2].payload.is_null());
}

TEST(Events, AFailingEmitterNeverReachesTheSender) {
    ThrowingEmitter bad;
    EXPECT_NO_THROW(emit_terminal_added(bad, "t", "n"));
    EXPECT_NO_THROW(emit_terminal_removed(bad, "t"));
    EXPECT_NO_THROW(emit_connections_changed(bad));
    // send_event, the general path, shields its caller the same way.
    EXPECT_NO_THROW(send_event(bad, "x", nullptr));
}

} // namespace
} // namespace qv
