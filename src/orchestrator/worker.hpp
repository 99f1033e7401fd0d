#pragma once

#include <functional>
#include <memory>

namespace qv {

// The assistant's exchanges with its model, run one after another on a thread of their own,
// in the order they were posted: a model call may take minutes and must not hold the window,
// while two exchanges still see each other's effects in the order they were asked for.
//
// The thread starts with the first job and is detached; it keeps its queue alive itself, and a
// job keeps alive what it uses (capture shared handles), so nothing it touches goes away under
// it when the program ends. A job must not throw; anything it throws is swallowed.
class AssistantWorker {
public:
    using Job = std::function<void()>;

    AssistantWorker();
    // The thread ends after the job it is running; jobs not yet started are dropped.
    ~AssistantWorker();
    AssistantWorker(const AssistantWorker&) = delete;
    AssistantWorker& operator=(const AssistantWorker&) = delete;

    // Queues `job` behind every job posted before it. False when no thread could be started;
    // the job is then dropped unrun.
    bool post(Job job);

private:
    struct Queue;
    std::shared_ptr<Queue> m_queue;
};

} // namespace qv
