#include <ipc/ipc_server.hpp>

#include <core/detached_thread.hpp>
#include <core/uuid.hpp>
#include <ipc/connection.hpp>
#include <ipc/handler.hpp>
#include <ipc/run_folder.hpp>
#include <ipc/texts.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace qv {
namespace {

std::string system_text(int e) {
    return std::strerror(e);
}

// Only peers of our own user: abstract sockets carry no file permissions. The peer's process
// id tells the floods of one process from the rest.
std::optional<pid_t> own_user_peer(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    if (cred.uid != ::geteuid()) return std::nullopt;
    return cred.pid;
}

void accept_loop(int listener, std::shared_ptr<ServerContext> context,
                 std::shared_ptr<ConnectionGate> gate) noexcept {
    const std::string refused = wire::encode_line(wire::error_reply(texts::kTooManyConnections));
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // A connection that went away before it was taken is retried at once; anything
            // else (out of descriptors or memory) backs off briefly instead of spinning on the
            // pending connection.
            if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            continue;
        }
        const auto peer = own_user_peer(fd);
        if (!peer) {
            ::close(fd);
            continue;
        }
        std::shared_ptr<ConnectionGate::Unidentified> arrived;
        try {
            arrived = gate->arrive(fd, *peer);
            if (!arrived) {
                // A fresh socket's send buffer takes this short line without waiting.
                (void)::send(fd, refused.data(), refused.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                ::close(fd);
                continue;
            }
            // Nobody waits for a connection's thread: it ends with its connection, and what it
            // uses it shares with the server.
            if (start_detached_thread(
                    [arrived, context, gate] { handle_ipc_connection(*arrived, *context, *gate); }))
                continue;
        } catch (...) {
        }
        // No thread for this one: it is closed (its client sees no reply) and the server keeps
        // accepting, so later calls are still served.
        if (arrived) gate->read_done(*arrived);
        ::close(fd);
    }
}

} // namespace

IpcServer::IpcServer(std::string pipe_name, std::filesystem::path run_dir,
                     std::optional<std::filesystem::path> cli_path)
    : m_pipe_name(std::move(pipe_name)), m_run_dir(std::move(run_dir)),
      m_cli_path(std::move(cli_path)) {}

std::string IpcServer::issue_token() {
    return new_uuid_v4();
}

TerminalBridgeEnv IpcServer::bridge_env(const std::string&) {
    return TerminalBridgeEnv{m_pipe_name, issue_token(), m_cli_path, m_run_dir};
}

Result<std::shared_ptr<IpcServer>> start_ipc_server(std::shared_ptr<PtyState> pty,
                                                    std::shared_ptr<NotesInner> notes,
                                                    std::shared_ptr<ConnectionsState> connections,
                                                    std::optional<IpcCallbacks> callbacks,
                                                    IpcLimits limits) {
    const std::filesystem::path temp = system_temp_dir();
    remove_ended_run_dirs(temp);
    const std::string run_name = "quorvane-" + new_uuid_v4().substr(0, 8);
    const std::filesystem::path run_dir = temp / run_name;
    const std::string pipe_name = run_socket_name(run_name);

    // Listening before the folder exists: another run's start removes any run folder whose
    // socket has no listener, and must never find this one in between.
    auto addr = wire::abstract_address(pipe_name);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return err(system_text(errno));
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&addr->addr), addr->len) != 0 ||
        ::listen(listener, SOMAXCONN) != 0) {
        int e = errno;
        ::close(listener);
        return err(system_text(e));
    }
    if (auto made = make_private_run_dir(run_dir); !made) {
        ::close(listener);
        return err(made.error());
    }
    std::optional<std::filesystem::path> cli_path = copy_cli_into(run_dir);

    auto server = std::make_shared<IpcServer>(pipe_name, run_dir, std::move(cli_path));
    auto context = std::make_shared<ServerContext>();
    context->server = server;
    context->pty = std::move(pty);
    context->notes = std::move(notes);
    context->connections = std::move(connections);
    if (callbacks) context->callbacks = std::make_shared<const IpcCallbacks>(std::move(*callbacks));
    context->clock = real_ask_clock();
    auto gate = std::make_shared<ConnectionGate>(limits);
    Status started = [&]() -> Status {
        try {
            return start_detached_thread(
                [listener, context, gate] { accept_loop(listener, context, gate); });
        } catch (const std::bad_alloc&) {
            return err(system_text(ENOMEM));
        }
    }();
    if (!started) {
        ::close(listener);
        remove_run_dir(run_dir);
        return err("failed to spawn thread: " + started.error());
    }
    std::printf("[Quorvane IPC] listening on %s\n", pipe_name.c_str());
    std::fflush(stdout);
    return server;
}

} // namespace qv
