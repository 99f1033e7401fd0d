#include <framework/event_frames.hpp>
#include <framework/webview_internal.hpp>

namespace qv {

// Answers the page's waiting fetch of events with `frames` (none: the page asks again).
void answer_poll(const SharedPtr& s, std::string frames) {
    WebKitURISchemeRequest* request = std::exchange(s->poll, nullptr);
    if (!request) return;
    finish_request(request, 200, "application/octet-stream", std::move(frames),
                   {{"Cache-Control", "no-store"}});
    g_object_unref(request);
}

// Everything queued since the last answer goes to the page's waiting fetch in one answer: one
// answer per event would cap a busy terminal's output at the rate of fetches. Without a fetch
// waiting the events stay queued; the next fetch takes them at once.
void drain_events(const SharedPtr& s) {
    std::string frames;
    for (bool more = true; more && frames.empty();) {
        EventQueue::Batch batch = s->events.drain(s->poll != nullptr);
        if (!s->poll) return;
        more = batch.more;
        for (auto& e : batch.events) {
            auto it = s->listeners.find(e.event);
            if (it == s->listeners.end() || it->second <= 0) continue; // no listener: dropped
            if (frames.empty())
                frames = std::move(e.frame);
            else
                frames += e.frame;
        }
    }
    // Nothing the page listens to: its fetch waits on.
    if (!frames.empty()) answer_poll(s, std::move(frames));
}

// The page fetches its next events: answered at once when some are queued and not held back
// by the pacing, otherwise once there are.
void take_poll(const SharedPtr& s, WebKitURISchemeRequest* request) {
    // Only one page fetches at a time: a fetch still waiting was a page's that has gone
    // (loaded again), or it is answered with nothing and its page asks again.
    answer_poll(s, {});
    s->poll = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    if (s->events.ready()) drain_events(s);
}

// Commands of the framework itself: event listeners, the window's title and channel fetches.
// Nothing here is reached unless the permission table allowed the key.
std::optional<Result<json>> run_plugin(const SharedPtr& s, const std::string& key,
                                       const json& args) {
    const AppContext& c = *s->context;
    if (key == "plugin:event|listen") {
        auto event = str_arg(args, "event");
        if (!event) return Result<json>(err("invalid args `event` for command `listen`"));
        ++s->listeners[*event];
        return Result<json>(args.contains("handler") ? args["handler"] : json(nullptr));
    }
    if (key == "plugin:event|unlisten") {
        auto event = str_arg(args, "event");
        if (event) {
            auto it = s->listeners.find(*event);
            if (it != s->listeners.end() && it->second > 0) --it->second;
        }
        return Result<json>(json(nullptr));
    }
    if (key == "plugin:window|title") {
        const char* t = s->window ? gtk_window_get_title(GTK_WINDOW(s->window)) : nullptr;
        return Result<json>(json(t ? t : c.window.title));
    }
    if (key == kChannelFetchKey) {
        json messages = json::array();
        if (auto id =
                args.is_object() && args.contains("channel") && args["channel"].is_number_unsigned()
                    ? std::optional<std::uint64_t>(args["channel"].get<std::uint64_t>())
                    : std::nullopt) {
            std::lock_guard lock(s->mutex);
            if (auto it = s->channels.find(*id); it != s->channels.end()) {
                for (auto& m : it->second)
                    messages.push_back(std::move(m));
                s->channels.erase(it);
            }
        }
        return Result<json>(std::move(messages));
    }
    return std::nullopt;
}

void AppHandle::emit(const std::string& event, const nlohmann::json& payload) {
    queue_event(event, event_frame(event, payload, nullptr), false);
}

void AppHandle::emit_now(const std::string& event, const nlohmann::json& payload) {
    queue_event(event, event_frame(event, payload, nullptr), true);
}

void AppHandle::emit_data(const std::string& event, const nlohmann::json& payload,
                          const std::string& data, bool now) {
    // A terminal's output may give way when too much waits for the page (EventQueue).
    std::string output_of;
    if (event == EventQueue::kOutputEvent) output_of = str_arg(payload, "terminalId").value_or("");
    queue_event(event, event_frame(event, payload, &data), now, std::move(output_of));
}

void AppHandle::queue_event(const std::string& event, std::string frame, bool now,
                            std::string output_of) {
    if (auto delay = m_shared->events.push({event, std::move(frame), std::move(output_of)}, now)) {
        auto s = m_shared;
        on_main([s] { drain_events(s); }, *delay);
    }
}

void AppHandle::channel_send(std::uint64_t channel, const nlohmann::json& message) {
    bool notify = false;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->channels[channel].push_back(message);
        notify = m_shared->channel_notices.insert(channel).second;
    }
    if (!notify) return;
    auto s = m_shared;
    on_main([s, channel] {
        {
            std::lock_guard lock(s->mutex);
            s->channel_notices.erase(channel);
        }
        if (!s->view) return;
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&b, "{sv}", "id", g_variant_new_double(static_cast<double>(channel)));
        webkit_web_view_call_async_javascript_function(
            s->view, "if (window.__quorvane_ipc) window.__quorvane_ipc._channelReady(id);", -1,
            g_variant_builder_end(&b), nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

} // namespace qv
