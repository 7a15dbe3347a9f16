// A fake cloud service for the publisher tests: per-path default answers, scripted answers that
// are used up first, a signed-in account in an in-memory credential store, recorded back-off
// waits and export files in a temporary folder.
#pragma once

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <unistd.h>

#include "fake_http_server.hpp"
#include "http/backoff.hpp"
#include "http/http_transport.hpp"
#include "oauth/oauth_account_adapter.hpp"
#include "scripted_routes.hpp"

namespace corlith::testing {

class ScriptedService {
public:
    using Default = ScriptedRoutes::Default;

    ScriptedService()
        : dir_(std::filesystem::temp_directory_path() / ("velquin-publish-" + std::to_string(::getpid()) + "-" +
                                                         std::to_string(reinterpret_cast<std::uintptr_t>(this)))),
          server_([this](const Request& r) { return routes_.answer(r); }) {
        std::filesystem::create_directories(dir_);
        accounts = std::make_shared<oauth::OAuthAccountAdapter>(oauth::OAuthProviderConfig::make("client-123"), store,
                                                                transport);
    }
    ~ScriptedService() { std::filesystem::remove_all(dir_); }

    // Answers for a path (without query) when nothing is scripted.
    void on(const std::string& path, Default d) { routes_.on(path, std::move(d)); }
    // The next answers for a path; nullopt takes the default for that request.
    void script(const std::string& path, std::vector<std::optional<Reply>> replies) {
        routes_.script(path, std::move(replies));
    }

    void sign_in(ports::CloudProvider provider, const std::string& account, const std::string& token) {
        auto st = accounts->sign_in_for_provider(provider, {token, "refresh-" + token, account, std::nullopt, "Bearer"});
        if (!st) throw std::runtime_error(st.error().display());
    }

    std::string write_file(const std::string& name, const std::string& bytes) {
        std::ofstream out(dir_ / name, std::ios::binary);
        out << bytes;
        return (dir_ / name).string();
    }
    std::string path_of(const std::string& name) const { return (dir_ / name).string(); }

    std::vector<Request> requests() const { return server_.requests(); }
    std::vector<Request> requests_to(const std::string& path) const {
        std::vector<Request> out;
        for (auto& r : server_.requests())
            if (r.path() == path) out.push_back(r);
        return out;
    }
    std::string url() const { return server_.url(); }

    http::Sleeper sleeper() {
        return [this](std::chrono::milliseconds d) {
            std::lock_guard lock(mutex_);
            sleeps_.push_back(d.count());
        };
    }
    std::vector<long> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

    std::shared_ptr<oauth::MemorySecretStore> store = std::make_shared<oauth::MemorySecretStore>();
    std::shared_ptr<http::HttpTransport> transport = std::make_shared<http::HttpTransport>(std::chrono::seconds(10));
    std::shared_ptr<oauth::OAuthAccountAdapter> accounts;

private:
    std::filesystem::path dir_;
    mutable std::mutex mutex_;  // the recorded waits
    std::vector<long> sleeps_;
    ScriptedRoutes routes_;
    FakeHttpServer server_;  // last: its thread stops before the script goes away
};

}  // namespace corlith::testing
