#include <ipc/reply_send.hpp>

#include <ipc/wire.hpp>

#include <memory>
#include <string>

#include <poll.h>

namespace qv {
namespace {

// The compact form of a reply, written to the socket piece by piece as it is made: a reply is
// never held whole beside its value, which matters for a note of control characters (six
// bytes each in JSON). Once a piece cannot be written the rest is dropped.
class SocketOutput final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    SocketOutput(int fd, std::chrono::milliseconds silence) : m_fd(fd), m_silence(silence) {}
    void write_character(char c) override { write_characters(&c, 1); }
    void write_characters(const char* s, std::size_t n) override {
        if (m_error) return;
        m_piece.append(s, n);
        if (m_piece.size() >= kPiece) flush();
    }
    int flush() {
        if (!m_error && !m_piece.empty()) m_error = wire::send_all(m_fd, m_piece, m_silence);
        m_piece.clear();
        return m_error;
    }

private:
    static constexpr std::size_t kPiece = std::size_t{64} << 10;
    const int m_fd;
    const std::chrono::milliseconds m_silence;
    std::string m_piece;
    int m_error = 0;
};

} // namespace

std::size_t value_bytes(const json& v) {
    constexpr std::size_t kNode = 32;
    std::size_t n = kNode;
    if (v.is_string()) {
        n += v.get_ref<const std::string&>().size();
    } else if (v.is_object()) {
        for (const auto& [key, member] : v.items())
            n += key.size() + value_bytes(member);
    } else if (v.is_array()) {
        for (const auto& e : v)
            n += value_bytes(e);
    }
    return n;
}

int send_reply(int fd, const json& reply, std::chrono::milliseconds silence) {
    auto out = std::make_shared<SocketOutput>(fd, silence);
    nlohmann::detail::serializer<json> encoder(out, ' ', json::error_handler_t::replace);
    encoder.dump(reply, false, false, 0);
    out->write_character('\n');
    return out->flush();
}

bool hung_up(int fd) {
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

} // namespace qv
