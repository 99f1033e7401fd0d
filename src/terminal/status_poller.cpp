#include <terminal/status_poller.hpp>

#include <terminal/attention.hpp>
#include <terminal/snapshot.hpp>

#include <cstdio>
#include <thread>
#include <unordered_set>

namespace qv {

std::vector<StatusChange> status_changes(PtyState& state, StatusTrackers& trackers,
                                         std::chrono::steady_clock::time_point now) {
    // A screen that has not changed since the last cycle is not read again: most terminals
    // sit still most of the time, and the text is built under the table's lock.
    const ScreenKnown known = [&](const std::string& id, std::uint64_t serial,
                                  std::uint64_t changes) {
        auto it = trackers.find(id);
        return it != trackers.end() && it->second.serial == serial &&
               it->second.screen_changes == changes;
    };
    std::vector<SessionSnapshot> snapshot;
    {
        auto guard = state.lock();
        snapshot = snapshot_sessions(guard, known);
    }

    std::vector<StatusChange> changes;
    std::unordered_set<std::string> present;
    present.reserve(snapshot.size());
    for (SessionSnapshot& snap : snapshot) {
        present.insert(snap.terminal_id);
        auto it = trackers.find(snap.terminal_id);
        // A restarted terminal's page heard the old process end: the old session's last status
        // must not keep the new one from being reported.
        if (it == trackers.end() || it->second.serial != snap.serial) {
            StatusTracker fresh;
            fresh.prev_text = snap.screen_text;
            fresh.cur_text = snap.screen_text;
            fresh.changed_at = now;
            fresh.bell_seen = snap.bell_count;
            fresh.marker_seen = snap.marker_count;
            fresh.serial = snap.serial;
            it = trackers.insert_or_assign(snap.terminal_id, std::move(fresh)).first;
        } else if (snap.has_text && snap.screen_text != it->second.cur_text) {
            it->second.prev_text = std::move(it->second.cur_text);
            it->second.cur_text = std::move(snap.screen_text);
            it->second.changed_at = now;
        }
        StatusTracker& t = it->second;
        t.serial = snap.serial;
        t.screen_changes = snap.screen_changes;
        // A bell or a marker weighs in the one cycle after it arrived.
        OscMarker marker = snap.marker_count != t.marker_seen ? snap.last_marker : OscMarker::None;
        bool bell = snap.bell_count != t.bell_seen;
        t.bell_seen = snap.bell_count;
        t.marker_seen = snap.marker_count;

        TerminalStatus status = classify_attention(t.prev_text, t.cur_text, now - t.changed_at,
                                                   QUIET_THRESHOLD, bell, {}, marker);
        std::string text = status_text(status);
        if (text != t.last_status) {
            t.last_status = text;
            changes.push_back({snap.terminal_id, std::move(text), snap.serial});
        }
    }
    if (!changes.empty()) {
        // Kept before the events go, so a page that lists the terminals after hearing one
        // finds it there.
        auto guard = state.lock();
        for (const StatusChange& c : changes)
            if (TerminalSession* s = guard.find(c.terminal_id); s && s->serial == c.serial)
                s->status = c.status;
    }
    for (auto it = trackers.begin(); it != trackers.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        changes.push_back({it->first, status_text(TerminalStatus::Done), it->second.serial});
        it = trackers.erase(it);
    }
    return changes;
}

namespace {

// Each terminal's replay held compressed once the terminal is at rest (ReplayLog::compact),
// outside the table's lock: compressing takes a few milliseconds a megabyte.
void compact_replays(PtyState& state) {
    std::vector<std::shared_ptr<ReplayLog>> logs;
    {
        auto guard = state.lock();
        logs.reserve(guard->size());
        for (const auto& [id, session] : guard.map())
            logs.push_back(session->replay);
    }
    for (const auto& log : logs)
        if (log) log->compact();
}

} // namespace

void run_status_poller(EventEmitter& emitter, PtyState& state, const PollerClock& clock) {
    StatusTrackers trackers;
    for (;;) {
        try {
            for (const StatusChange& c : status_changes(state, trackers, clock.now())) {
                try {
                    emitter.emit("terminal:status", {{"serial", c.serial},
                                                     {"status", c.status},
                                                     {"terminalId", c.terminal_id}});
                } catch (...) {
                    // A failed event is not retried; the next change is reported as usual.
                }
            }
            compact_replays(state);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quorvane: status poller: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "quorvane: status poller failed\n");
        }
        if (!clock.sleep(kStatusPollPeriod)) return;
    }
}

void status_poller_loop(std::shared_ptr<EventEmitter> emitter, std::shared_ptr<PtyState> state) {
    PollerClock clock{[] { return std::chrono::steady_clock::now(); },
                      [](std::chrono::milliseconds d) {
                          std::this_thread::sleep_for(d);
                          return true;
                      }};
    for (;;)
        run_status_poller(*emitter, *state, clock);
}

void start_status_poller(std::shared_ptr<EventEmitter> emitter, std::shared_ptr<PtyState> state) {
    std::thread([emitter = std::move(emitter), state = std::move(state)]() mutable {
        status_poller_loop(std::move(emitter), std::move(state));
    }).detach();
}

} // namespace qv
