#pragma once

#include <core/result.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace qv {

class PtyHandle;

// A terminal's input writer: one queue drained in order by the session's own thread, so the
// page's input never blocks its caller and every write to one terminal keeps its order.
class PtyWriter {
public:
    explicit PtyWriter(std::shared_ptr<PtyHandle> pty);
    ~PtyWriter();
    PtyWriter(const PtyWriter&) = delete;
    PtyWriter& operator=(const PtyWriter&) = delete;

    // Queues `bytes` and returns at once. The result is the error of an earlier queued write
    // that failed since the last call (then cleared), else success.
    Status enqueue(std::string bytes);

    // Queues `bytes` and waits until they are written (or failed).
    Status write(std::string_view bytes);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace qv
