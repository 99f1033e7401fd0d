#pragma once

#include <core/result.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qv {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Whole-request limit; a model call must come back even from a server that stalls.
    long timeout_ms = 0;
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// A blocking HTTP client. The error is the transport's own text (no reply arrived); any reply,
// whatever its status, is a value.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

// libcurl with the system's CA store, peer and host verification on, no redirects followed,
// only http and https.
std::shared_ptr<HttpClient> make_curl_http_client();

} // namespace qv
