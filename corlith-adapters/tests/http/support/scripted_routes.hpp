// The answers of a fake service by path: a default per path (a function of the request and of
// how many requests that path has had), and scripted answers that are used up first. Unknown
// paths answer 404. Shared by the publishers' tests and the UI's tests against the real core.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_http_server.hpp"

namespace corlith::testing {

class ScriptedRoutes {
public:
    using Default = std::function<Reply(const Request&, int nth)>;  // nth: 1 for the first request to the path

    // Answers for a path (without query) when nothing is scripted.
    void on(const std::string& path, Default d) {
        std::lock_guard lock(mutex_);
        defaults_[path] = std::move(d);
    }
    // The next answers for a path; nullopt takes the default for that request.
    void script(const std::string& path, std::vector<std::optional<Reply>> replies) {
        std::lock_guard lock(mutex_);
        for (auto& r : replies) scripted_[path].push_back(std::move(r));
    }

    // The server's handler. A default runs outside the lock, so it may wait for the test.
    Reply answer(const Request& r) {
        std::unique_lock lock(mutex_);
        const std::string path = r.path();
        int nth = ++counts_[path];
        auto& queue = scripted_[path];
        std::optional<Reply> next;
        if (!queue.empty()) {
            next = std::move(queue.front());
            queue.pop_front();
        }
        if (next) return *next;
        auto it = defaults_.find(path);
        if (it == defaults_.end()) return Reply::text(404, "no such endpoint");
        Default d = it->second;
        lock.unlock();
        return d(r, nth);
    }

private:
    std::mutex mutex_;
    std::map<std::string, Default> defaults_;
    std::map<std::string, std::deque<std::optional<Reply>>> scripted_;
    std::map<std::string, int> counts_;
};

}  // namespace corlith::testing
