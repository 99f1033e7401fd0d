#pragma once

// The wire format between the desktop program and the quorvane tool: one compact JSON request
// line and one compact JSON reply line per connection, over a Unix stream socket in the
// abstract namespace. Header-only and free of the program's libraries, so that the tool
// includes it without linking anything of the app.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qv::wire {

// A request line is cut after this many bytes; whatever came is parsed.
inline constexpr std::size_t kMaxRequestBytes = 8 * 1024 * 1024;
// Both ends read through a buffer of this size.
inline constexpr std::size_t kReadBufferBytes = 8192;
// A batch ask serves at most this many targets.
inline constexpr std::size_t kMaxBatchTargets = 32;

// The refusal of a request the bridge has no memory for at the moment; the tool sends such a
// request again for a few seconds before it gives up.
inline constexpr const char* kBridgeBusy =
    "bridge busy: requests in flight hold too much memory, try again";

// The refusal of a reply larger than the bridge may ever hold at once: sending the request
// again cannot help.
inline constexpr const char* kReplyTooLarge = "reply too large for the bridge's memory";

// Request keys every request carries.
inline constexpr const char* kCommand = "command";
inline constexpr const char* kToken = "token";
inline constexpr const char* kTerminalId = "terminalId";

// The compact wire form; keys come out in byte order because `nlohmann::json` keeps objects
// sorted. Invalid UTF-8 becomes U+FFFD instead of throwing (a screen may hold any bytes).
inline std::string encode(const nlohmann::json& v) {
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One message on the wire: the compact form and one line feed.
inline std::string encode_line(const nlohmann::json& v) {
    return encode(v) + '\n';
}

inline nlohmann::json ok_reply(nlohmann::json result) {
    return nlohmann::json{{"ok", true}, {"result", std::move(result)}};
}

inline nlohmann::json error_reply(std::string text) {
    return nlohmann::json{{"error", std::move(text)}, {"ok", false}};
}

// The text under `key` of an object, or "" when `v` is no object, lacks the key or holds
// another type there: a request key of the wrong type counts as the empty text.
inline std::string text_field(const nlohmann::json& v, const char* key) {
    if (!v.is_object()) return {};
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// A request line as the tool sends it: "terminalId" and "token" first, then the other keys in
// byte order. The bridge learns whose line it reads from its first bytes, and counts the rest
// of a large line against that terminal as it arrives.
inline std::string encode_request_line(const nlohmann::json& request) {
    if (!request.is_object() || !request.contains(kTerminalId) || !request.contains(kToken))
        return encode_line(request);
    nlohmann::json rest = request;
    rest.erase(kTerminalId);
    rest.erase(kToken);
    std::string line = "{\"";
    line += kTerminalId;
    line += "\":" + encode(request[kTerminalId]) + ",\"" + kToken + "\":" + encode(request[kToken]);
    const std::string others = encode(rest);
    line += others.size() > 2 ? "," + others.substr(1) : "}";
    line += '\n';
    return line;
}

// The abstract-namespace address of `name`: a NUL byte, then the name, with the exact length
// and no padding (a padded address names a different socket). Nullopt when it does not fit.
struct SocketAddress {
    sockaddr_un addr{};
    socklen_t len = 0;
};

inline std::optional<SocketAddress> abstract_address(std::string_view name) {
    SocketAddress a;
    if (name.size() + 1 > sizeof(a.addr.sun_path)) return std::nullopt;
    a.addr.sun_family = AF_UNIX;
    a.addr.sun_path[0] = '\0';
    std::memcpy(a.addr.sun_path + 1, name.data(), name.size());
    a.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return a;
}

// Writes all of `data`; 0 on success, else the errno, and ETIMEDOUT when the peer has taken
// none of it for `silence` (none: wait as long as it takes): a slow reader that keeps taking
// gets all of it. MSG_NOSIGNAL: a peer that hung up early must never kill the writer with
// SIGPIPE. `Clock` is for tests.
template <class Clock = std::chrono::steady_clock>
inline int send_all(int fd, std::string_view data,
                    std::optional<std::chrono::milliseconds> silence = std::nullopt) {
    auto deadline = silence ? Clock::now() + *silence : Clock::time_point::max();
    while (!data.empty()) {
        ssize_t n =
            ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | (silence ? MSG_DONTWAIT : 0));
        if (n < 0 && errno == EAGAIN && silence) {
            const long long left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return ETIMEDOUT;
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX))) < 0 &&
                errno != EINTR)
                return errno;
            continue;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        data.remove_prefix(static_cast<std::size_t>(n));
        if (silence) deadline = Clock::now() + *silence;
    }
    return 0;
}

// How long a line may take: no byte for `silence` ends the reading, and so does a line that
// has not come whole within `whole`, however steadily it arrives.
struct LineTimes {
    std::chrono::milliseconds silence;
    std::chrono::milliseconds whole;
};

// One line as it arrived: bytes up to and including the first line feed, at most `limit`
// bytes, or whatever came before the end of data. `error` is the errno of a failed read, and
// ETIMEDOUT when `times` ran out (none: wait as long as it takes).
// `may_grow(storage, kept)`, when given, is asked before the storage of the kept bytes grows
// to `storage` bytes (it at least doubles, up to `limit`); when it says no, reading stops there
// with ENOBUFS.
struct LineRead {
    std::string bytes;
    int error = 0;
};

inline LineRead read_line(int fd, std::size_t limit, std::optional<LineTimes> times = std::nullopt,
                          const std::function<bool(std::size_t, std::string_view)>& may_grow = {}) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    auto last_byte = start;
    LineRead r;
    char buf[kReadBufferBytes];
    while (r.bytes.size() < limit) {
        if (times) {
            const auto deadline = std::min(last_byte + times->silence, start + times->whole);
            const long long left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
            pollfd p{fd, POLLIN, 0};
            const int ready =
                left > 0 ? ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX))) : 0;
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) {
                r.error = errno;
                return r;
            }
            if (ready == 0) {
                r.error = ETIMEDOUT;
                return r;
            }
        }
        std::size_t want = std::min(sizeof buf, limit - r.bytes.size());
        ssize_t n = ::recv(fd, buf, want, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A peer that reset the connection has simply ended its data.
            if (errno == ECONNRESET || errno == EPIPE) break;
            r.error = errno;
            return r;
        }
        if (n == 0) break;
        last_byte = clock::now();
        const std::size_t need = r.bytes.size() + static_cast<std::size_t>(n);
        if (need > r.bytes.capacity()) {
            const std::size_t storage = std::min(std::max(need, 2 * r.bytes.capacity()), limit);
            if (may_grow && !may_grow(storage, r.bytes)) {
                r.error = ENOBUFS;
                return r;
            }
            r.bytes.reserve(storage);
        }
        std::string_view got(buf, static_cast<std::size_t>(n));
        auto lf = got.find('\n');
        if (lf != std::string_view::npos) {
            r.bytes.append(got.substr(0, lf + 1));
            break;
        }
        r.bytes.append(got);
    }
    return r;
}

} // namespace qv::wire
