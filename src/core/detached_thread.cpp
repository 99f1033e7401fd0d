/*
 * Starts a detached pthread that runs a heap-held std::function whose ownership passes to the new
 * thread.
 */
#include <core/detached_thread.hpp>

#include <cstring>
#include <memory>

#include <pthread.h>

namespace qv {
namespace {

void* run_body(void* arg) noexcept {
    // The thread takes ownership of the body and frees it when the body returns.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
}

} // namespace

Status start_detached_thread(std::function<void()> body) {
    pthread_attr_t attr;
    if (int e = ::pthread_attr_init(&attr); e != 0) return err(std::strerror(e));
    int e = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_t thread;
    if (e == 0) e = ::pthread_create(&thread, &attr, run_body, owned.get());
    ::pthread_attr_destroy(&attr);
    if (e != 0) return err(std::strerror(e));
    (void)owned.release(); // the thread owns it now
    return {};
}

} // namespace qv
