// Opens a URL in the user's web browser.
#pragma once

#include <expected>
#include <string>

namespace corlith::oauth {

class BrowserOpener {
public:
    virtual ~BrowserOpener() = default;
    // A failure gives the reason as text.
    [[nodiscard]] virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
};

// The desktop's default browser: the program named by $BROWSER (its first entry when it lists
// several, separated by ":"), else xdg-open, started with the URL as its one argument and never
// through a shell.
class SystemBrowserOpener final : public BrowserOpener {
public:
    [[nodiscard]] std::expected<void, std::string> open_url(const std::string& url) override;
};

}  // namespace corlith::oauth
