/*
 * Starts the browser as a separate process with the URL as its argument, and reports success once
 * that process has been started, not when a page is shown.
 */
#include "oauth/browser_opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace corlith::oauth {

std::expected<void, std::string> SystemBrowserOpener::open_url(const std::string& url) {
    std::string program = "xdg-open";
    if (const char* browser = std::getenv("BROWSER"); browser && *browser) {
        std::string list(browser);
        // "firefox:chromium" gives firefox; ":chromium" has an empty first entry and ends up as
        // xdg-open below.
        program = list.substr(0, list.find(':'));
    }
    if (program.empty()) program = "xdg-open";
    std::string arg = url;
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    // posix_spawnp returns the error number itself, so the text comes from rc and not from errno.
    if (rc != 0) return std::unexpected("Failed to open browser: " + std::string(std::strerror(rc)));
    // The launcher may outlive this call (a browser started by it); reap it off this thread.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace corlith::oauth
