/*
 * Turns each message the page posts into a command and answers it through a Reply. on_message
 * wraps the reply and catches what the handling throws; handle_message parses {cmd, args}, checks
 * the permission table, then hands the command to the registered plugins, the framework's own
 * commands, or the app's handler. Replies may be sent from any thread: the answer itself and the
 * release of its JavaScript context happen on the main loop.
 */
#include <framework/webview_internal.hpp>

#include <exception>

namespace qv {

// Answers one page call exactly once, from the main thread, as JSON text {"ok"} or {"err"}.
class Reply {
public:
    // The reply's value is made in the context of the message it answers: a JavaScript context
    // of our own per call would mean a whole new VM for every reply.
    Reply(WebKitScriptMessageReply* r, JSCContext* ctx)
        : m_reply(webkit_script_message_reply_ref(r)), m_context(JSC_CONTEXT(g_object_ref(ctx))) {}
    // A Reply dropped unanswered, such as by a handler that never called back, still answers the
    // page with an error instead of leaving its call waiting.
    ~Reply() {
        if (m_reply) send(err("command did not answer"));
        if (m_context) {
            JSCContext* ctx = m_context;
            // Released on the main loop; from another thread the release is posted there.
            if (g_main_context_is_owner(g_main_context_default()))
                g_object_unref(ctx);
            else
                on_main([ctx] { g_object_unref(ctx); });
        }
    }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    void send(const Result<json>& r) {
        if (!m_reply) return;
        json envelope = json::object();
        if (r.ok())
            envelope["ok"] = r.value();
        else {
            envelope["err"] = r.error();
            // The page tells a conflict by its kind, never by its text.
            if (r.failure().kind == ErrorKind::Conflict) {
                envelope["kind"] = "conflict";
                envelope["detail"] = r.failure().detail;
            }
        }
        WebKitScriptMessageReply* reply = m_reply;
        // Cleared first, so a second send, or the destructor's, does nothing.
        m_reply = nullptr;
        // finish holds its own reference to the context, so it stays valid even if this Reply is
        // destroyed before finish runs.
        JSCContext* ctx = JSC_CONTEXT(g_object_ref(m_context));
        std::string text = to_wire(envelope);
        auto finish = [reply, ctx, text] {
            JSCValue* v = jsc_value_new_string(ctx, text.c_str());
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
            g_object_unref(ctx);
            webkit_script_message_reply_unref(reply);
        };
        if (g_main_context_is_owner(g_main_context_default()))
            finish();
        else
            on_main(finish);
    }

private:
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
};

std::optional<std::string> str_arg(const nlohmann::json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::uint64_t> channel_arg(const nlohmann::json& args, const char* key) {
    static constexpr std::string_view kPrefix = "__CHANNEL__:";
    auto text = str_arg(args, key);
    // Accepts only "__CHANNEL__:" followed by 1 to 15 decimal digits: "__CHANNEL__:42" gives 42.
    // Fifteen digits stay below 2^53, so stoull cannot overflow and the id is exact as a
    // JavaScript number.
    if (!text || text->compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
    std::string digits = text->substr(kPrefix.size());
    if (digits.empty() || digits.size() > 15 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoull(digits);
}

gboolean WebviewApp::Impl::on_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* raw_reply, gpointer data) {
    auto* mc = static_cast<MessageContext*>(data);
    // Shared, so callbacks that answer later keep the reply alive until they do.
    auto reply = std::make_shared<Reply>(raw_reply, jsc_value_get_context(value));
    try {
        handle_message(mc, value, reply);
    } catch (const std::exception& e) {
        reply->send(err(std::string("internal error: ") + e.what()));
    } catch (...) {
        reply->send(err("internal error"));
    }
    return TRUE;
}

void WebviewApp::Impl::handle_message(MessageContext* mc, JSCValue* value,
                                      const std::shared_ptr<Reply>& reply) {
    const SharedPtr& s = mc->shared;
    char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    json msg = raw ? parse_json(raw) : json();
    g_free(raw);
    if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
        reply->send(err("malformed invoke message"));
        return;
    }
    std::string cmd = msg["cmd"].get<std::string>();
    json args = msg.contains("args") && msg["args"].is_object() ? msg["args"] : json::object();

    // The origin counts as own only while the view shows one of the app's own URLs; with no view
    // it does not.
    CallOrigin origin{s->context->window.label,
                      s->view && is_own_url(webkit_web_view_get_uri(s->view))};
    if (auto allowed = s->context->permissions->check(cmd, origin); !allowed) {
        reply->send(err(allowed.error()));
        return;
    }
    if (cmd == kKeysPressedCommand) {
        reply->send(json(s->keys_pressed));
        return;
    }
    if (cmd.rfind("plugin:", 0) == 0) {
        AppHandle handle(s);
        // Plugins are asked in order; the first that returns true owns the call and answers
        // through respond.
        for (auto& plugin : mc->app->m_plugins) {
            PluginCall call{cmd, args, [reply](Result<json> r) { reply->send(r); }};
            if (plugin(call, *s->context, handle)) return;
        }
        // No plugin took it: the framework's own plugin commands, or not found.
        auto r = run_plugin(s, cmd, args);
        reply->send(r ? *r : Result<json>(err("Command " + cmd + " not found")));
        return;
    }
    bool handled = false;
    if (mc->app->m_handler) {
        InvokeRequest req{cmd, std::move(args), [reply](Result<json> r) { reply->send(r); }};
        // The handler returns whether it knows the command; it may answer later, from any thread.
        handled = mc->app->m_handler(std::move(req), mc->app->m_states);
    }
    if (!handled) reply->send(err("Command " + cmd + " not found"));
}

} // namespace qv
