#include <roles/role_lock.hpp>

#include <unordered_map>

namespace qv {

namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<std::mutex>> locks;
};

// Never destroyed: the bridge's detached connection threads may still take role locks while
// the process runs its exit handlers.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

} // namespace

RoleLock::RoleLock(std::string id) : m_id(std::move(id)) {
    {
        auto& r = registry();
        std::lock_guard guard(r.mutex);
        auto& slot = r.locks[m_id];
        if (!slot) slot = std::make_shared<std::mutex>();
        m_mutex = slot;
    }
    m_mutex->lock();
}

RoleLock::~RoleLock() {
    m_mutex->unlock();
    auto& r = registry();
    std::lock_guard guard(r.mutex);
    auto it = r.locks.find(m_id);
    // The map's copy and ours: nobody else holds or waits for this id.
    if (it != r.locks.end() && it->second.use_count() == 2) r.locks.erase(it);
    m_mutex.reset();
}

} // namespace qv
