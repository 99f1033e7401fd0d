#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace qv {

// Serialises the writes of one role: role files are written in place, so two updates of one
// role at once would otherwise interleave within its files. Locks of different ids never
// wait for each other; entries go away with their last holder.
class RoleLock {
public:
    explicit RoleLock(std::string id);
    ~RoleLock();
    RoleLock(const RoleLock&) = delete;
    RoleLock& operator=(const RoleLock&) = delete;

private:
    std::string m_id;
    std::shared_ptr<std::mutex> m_mutex;
};

} // namespace qv
