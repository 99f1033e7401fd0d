/*
 * Serves the custom scheme's requests and decides which navigations the web view may follow. A
 * request on the events path goes to take_poll. Any other request becomes an asset lookup, and its
 * status, type, body and headers are wrapped into a WebKit response.
 */
#include <framework/assets.hpp>
#include <framework/webview_internal.hpp>

namespace qv {

void finish_request(WebKitURISchemeRequest* request, int status, const char* content_type,
                    std::string body, const std::map<std::string, std::string>& headers) {
    // The body moves to the heap so the GBytes can point at it without a copy; the free function
    // deletes it when the last reference to the bytes is dropped.
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(resp, content_type);
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : headers)
        soup_message_headers_append(h, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, h); // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, resp);
    // Each unref drops only the reference this function took; the owned string is freed once
    // nothing holds the bytes.
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void WebviewApp::Impl::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    const SharedPtr& s = *static_cast<SharedPtr*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A null path is never compared, so it falls through to the asset lookup.
    if (path && path == kEventsPath) {
        take_poll(s, request);
        return;
    }
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // A null URI becomes the empty string, which answer_asset_request serves as the entry page.
    AssetResponse r = answer_asset_request(*s->context->assets, uri ? uri : "", kOrigin);
    finish_request(request, r.status, r.content_type.c_str(), std::move(r.body), r.headers);
}

gboolean WebviewApp::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer) {
    // Response decisions return FALSE, leaving them to WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (is_own_url(uri) || (uri && std::string_view(uri) == "about:blank"))) {
        webkit_policy_decision_use(decision);
    } else {
        // Leaving our origin would unload the canvas and lose unsaved work; new windows
        // are never opened (links go to the user's browser through the opener).
        webkit_policy_decision_ignore(decision);
    }
    // TRUE tells WebKit that the decision was made here, whether it was used or ignored.
    return TRUE;
}

} // namespace qv
