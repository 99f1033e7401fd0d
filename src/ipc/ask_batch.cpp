#include <ipc/ask.hpp>

#include <thread>
#include <vector>

namespace qv {
namespace {

// One entry's result object from its ask's reply.
json batch_entry_result(const std::string& name, const json& reply) {
    auto ok = reply.find("ok");
    if (ok != reply.end() && ok->is_boolean() && ok->get<bool>()) {
        auto result = reply.find("result");
        json output, awaiting = false;
        if (result != reply.end() && result->is_object()) {
            if (auto o = result->find("output"); o != result->end()) output = *o;
            if (auto a = result->find("awaitingInput"); a != result->end() && a->is_boolean()) {
                awaiting = *a;
            }
        }
        return json{{"awaitingInput", awaiting}, {"name", name}, {"output", output}};
    }
    auto e = reply.find("error");
    return json{{"error", e != reply.end() ? *e : json()}, {"name", name}};
}

void join_all(std::vector<std::thread>& threads) {
    for (auto& t : threads) {
        if (t.joinable()) t.join();
    }
}

} // namespace

json ipc_ask_batch(const IpcRequest& request, ServerContext& context) {
    const json& batch = request.body.at("batch");
    if (batch.size() > wire::kMaxBatchTargets) {
        return wire::error_reply("batch too large: " + std::to_string(batch.size()) +
                                 " targets (max " + std::to_string(wire::kMaxBatchTargets) + ")");
    }
    struct Entry {
        std::string name;
        std::string prompt;
        json result = json{{"error", "ask thread panicked"}};
    };
    // In ascending byte order of the names: the object keeps its keys sorted.
    std::vector<Entry> entries;
    entries.reserve(batch.size());
    for (const auto& [name, prompt] : batch.items()) {
        entries.push_back({name, prompt.is_string() ? prompt.get<std::string>() : std::string()});
    }

    std::vector<std::thread> threads;
    threads.reserve(entries.size());
    try {
        for (auto& e : entries) {
            threads.emplace_back([&context, &e, &request] {
                try {
                    e.result = batch_entry_result(e.name,
                                                  ask_terminal(context, request.terminal_id, e.name,
                                                               e.prompt, request.caller_present));
                } catch (...) {
                    // The entry keeps its "ask thread panicked" result; the others go on.
                }
            });
        }
    } catch (...) {
        // The started asks use this frame: wait for them before giving up the request.
        join_all(threads);
        throw;
    }
    join_all(threads);
    json results = json::array();
    for (auto& e : entries)
        results.push_back(std::move(e.result));
    return wire::ok_reply(json{{"results", std::move(results)}});
}

} // namespace qv
