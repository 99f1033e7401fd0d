#include <orchestrator/http_client.hpp>

#include <curl/curl.h>

#include <mutex>
#include <string_view>

namespace qv {
namespace {

size_t collect_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

class CurlHttpClient final : public HttpClient {
public:
    Result<HttpResponse> send(const HttpRequest& request) override {
        static std::once_flag once;
        // curl_global_init is not thread-safe; the first request of the run does it.
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

        // A line break inside a value would let it start a header of its own (a key read from
        // the environment could smuggle one in); such a request is not sent.
        for (const auto& header : request.headers)
            if (header.second.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
                return err("header \"" + header.first + "\" holds a line break or NUL");

        CURL* curl = curl_easy_init();
        if (!curl) return err("could not create an HTTP handle");
        curl_slist* headers = nullptr;
        // No "Expect: 100-continue": it only adds a round trip before every larger body.
        headers = curl_slist_append(headers, "Expect:");
        for (const auto& [name, value] : request.headers)
            headers = curl_slist_append(headers, (name + ": " + value).c_str());

        HttpResponse response;
        char error_buffer[CURL_ERROR_SIZE] = {0};
        curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
        // Signals for time-outs would hit whatever thread happens to run; this process has
        // many.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        if (request.timeout_ms > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeout_ms);
        if (request.method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size()));
        } else {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }

        CURLcode code = curl_easy_perform(curl);
        if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        if (code != CURLE_OK)
            return err(error_buffer[0] ? std::string(error_buffer)
                                       : std::string(curl_easy_strerror(code)));
        return response;
    }
};

} // namespace

std::shared_ptr<HttpClient> make_curl_http_client() {
    return std::make_shared<CurlHttpClient>();
}

} // namespace qv
