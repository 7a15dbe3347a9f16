/*
 * Signs a user in through the system browser with the OAuth authorization code flow and PKCE.
 * sign_in_with_browser listens on a loopback port, opens the consent page, and accepts connections
 * until read_redirect recognises the provider's answer or time runs out. It then exchanges the
 * code for tokens, asks for the user's identity and hands the credentials to the account provider.
 * Failures come back as an OAuthHandshakeError whose kind names the stage, with secrets redacted
 * from texts that quote the provider.
 */
#include "oauth/oauth_handshake.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "domain/text/utf8.hpp"
#include "http/redaction.hpp"
#include "http/url_encoding.hpp"
#include "oauth/pkce.hpp"
#include "oauth/token_records.hpp"

namespace corlith::oauth {

// Both pages are fixed texts; nothing from the request is put into them.
const std::string_view kSuccessPage =
    "<!DOCTYPE html><html><body style='font-family:sans-serif;text-align:center;padding:50px;'><h2>Authentication "
    "successful!</h2><p>You can close this tab and return to Corlith.</p></body></html>";
const std::string_view kFailurePage =
    "<!DOCTYPE html><html><body style='font-family:sans-serif;text-align:center;padding:50px;'><h2>Authentication "
    "cancelled or failed</h2><p>You can close this tab and try again.</p></body></html>";

namespace {

// Bounds both the receive buffer and the total kept, so one read cannot exceed the buffer.
constexpr std::size_t kRequestLimit = 2048;

// Owns a descriptor and closes it at the end of its scope; a negative value means there is none.
// Copying is disabled because two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Must be called straight after the failing call, before anything else can change errno.
errors::IoError last_error() { return errors::IoError::from(std::error_code(errno, std::system_category())); }

// Reads one request: until the end of its headers, 2048 bytes, the peer's end or the deadline.
std::string read_request(int fd, std::chrono::milliseconds deadline) {
    std::string data;
    // One deadline covers the whole request: a peer that sends a byte at a time does not get more
    // time with each byte.
    const auto until = std::chrono::steady_clock::now() + deadline;
    char buf[kRequestLimit];
    while (data.size() < kRequestLimit && data.find("\r\n\r\n") == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than one millisecond left counts as none.
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        // After a signal the loop starts over and works out the remaining time again.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        // The socket is blocking, so recv follows a successful poll. It asks only for the room
        // left: with 2000 bytes held, at most 48 more.
        ssize_t n = ::recv(fd, buf, kRequestLimit - data.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    // Whatever arrived is returned, even a partial request; read_redirect decides whether its
    // first line is of use.
    return text::repair_utf8(data);
}

void write_page(int fd, bool success) {
    std::string_view page = success ? kSuccessPage : kFailurePage;
    std::string answer = success ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 400 Bad Request\r\n";
    answer += "Content-Type: text/html; charset=utf-8\r\n";
    answer += "Content-Length: " + std::to_string(page.size()) + "\r\n";
    answer += "Connection: close\r\n\r\n";
    answer += page;
    std::size_t sent = 0;
    while (sent < answer.size()) {
        // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE could end
        // the process. send may also take only part of the data, hence the loop.
        ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the browser went away: nothing to tell it
        sent += static_cast<std::size_t>(n);
    }
}

// Empty parts are kept: "a&&b" gives "a", "" and "b", and an empty text gives one empty part. The
// parts are views into the text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(sep, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

}  // namespace

std::string OAuthHandshakeError::display() const {
    switch (kind) {
        case Kind::Timeout: return "OAuth handshake timed out waiting for browser authorization";
        case Kind::Cancelled: return "OAuth handshake was cancelled";
        case Kind::Browser: return "Failed to open system browser: " + text;
        case Kind::TokenExchange: return "OAuth token exchange failed: " + text;
        case Kind::Account: return "Account storage error: " + account.display();
        case Kind::Io: return "I/O error: " + io.display();
        case Kind::NoClientId:
            return "this build has no OAuth client id; build with -DVELQUIN_OAUTH_CLIENT_ID=<id> to sign in through the browser";
    }
    return {};
}

// Scopes are separated by a space, which the caller percent-encodes. Both sets ask for the email
// address, as it is the preferred account id.
std::string_view scopes_for(ports::CloudProvider provider) {
    if (provider == ports::CloudProvider::GoogleDrive)
        return "https://www.googleapis.com/auth/drive https://www.googleapis.com/auth/userinfo.email";
    return "https://www.googleapis.com/auth/photoslibrary.appendonly https://www.googleapis.com/auth/userinfo.email";
}

// An empty outcome means that the request was not the awaited answer, and the caller goes on
// listening.
RedirectOutcome read_redirect(std::string_view request, std::string_view expected_state) {
    std::string_view line = request.substr(0, request.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with("GET ")) return {};
    std::string_view rest = line.substr(4);
    // "GET /?state=s&code=c HTTP/1.1" gives the target "/?state=s&code=c", and from it the query
    // "state=s&code=c".
    std::string_view target = rest.substr(0, rest.find(' '));
    std::size_t q = target.find('?');
    // Only the redirect address itself: requests for icons or other paths are not the answer.
    if (q == std::string_view::npos || target.substr(0, q) != "/") return {};
    std::string_view query = target.substr(q + 1);
    std::vector<std::string_view> pieces = split(query, '&');
    const std::string_view* state = nullptr;
    for (const auto& p : pieces) {
        if (p.starts_with("state=")) {
            // The first state parameter counts; later ones are ignored.
            state = &p;
            break;
        }
    }
    // The state is compared before code or error is looked at, so a request that does not carry
    // this handshake's value can neither complete nor cancel it.
    if (!state || http::percent_decode(state->substr(6)) != expected_state) return {};
    for (const auto& p : pieces) {
        if (!p.starts_with("code=")) continue;
        std::string code = http::percent_decode(p.substr(5));
        if (text::is_valid_utf8(code)) return {RedirectOutcome::Kind::Code, std::move(code)};
        // Only the first code is considered; when it does not decode to UTF-8, the query is still
        // checked for an error.
        break;
    }
    if (query.find("error=") != std::string_view::npos) return {RedirectOutcome::Kind::Error, {}};
    return {};
}

OAuthHandshake::OAuthHandshake(OAuthProviderConfig config, std::shared_ptr<const http::OAuthHttp> oauth_http,
                               std::shared_ptr<BrowserOpener> browser, std::shared_ptr<ports::AccountProvider> accounts,
                               HandshakeTiming timing)
    : config_(std::move(config)),
      oauth_http_(std::move(oauth_http)),
      browser_(std::move(browser)),
      accounts_(std::move(accounts)),
      timing_(std::move(timing)) {
    // Fills in real sleeping and the steady clock where the caller gave none; the durations are
    // used as given.
    if (!timing_.sleep) timing_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    if (!timing_.now) timing_.now = [] { return std::chrono::steady_clock::now(); };
}

// Blocks the calling thread until the sign-in ends or fails. Nothing is stored before the last
// step, so an earlier failure leaves the present account untouched.
std::expected<ports::AccountState, OAuthHandshakeError> OAuthHandshake::sign_in_with_browser(
    ports::CloudProvider provider) const {
    using E = OAuthHandshakeError;
    // Checked first, before a port is opened or a browser started.
    if (config_.client_id.empty()) return std::unexpected(E::no_client_id());
    auto verifier = random_base64url(32);
    auto state = random_base64url(32);
    if (!verifier || !state) return std::unexpected(E::io_error(errors::IoError::with_text({}, verifier ? state.error() : verifier.error())));
    // The browser sees only the challenge; the verifier stays here until the token exchange, where
    // it proves that both requests came from the same client.
    const std::string challenge = code_challenge(*verifier);

    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) return std::unexpected(E::io_error(last_error()));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname reads back below for the
    // redirect address.
    addr.sin_port = 0;
    // Listening begins before the browser opens, so a quick redirect waits in the queue instead of
    // being refused.
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(listener.get(), 16) < 0)
        return std::unexpected(E::io_error(last_error()));
    socklen_t len = sizeof addr;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) < 0)
        return std::unexpected(E::io_error(last_error()));
    // The token exchange must repeat the redirect address exactly as the authorization request
    // gave it, so both use this one text.
    const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

    std::string url = config_.authorize_url;
    url += "?client_id=" + http::percent_encode(config_.client_id);
    url += "&response_type=code&redirect_uri=" + http::percent_encode(redirect_uri);
    url += "&scope=" + http::percent_encode(scopes_for(provider));
    url += "&code_challenge=" + http::percent_encode(challenge);
    // Google issues a refresh token for offline access, and asking for consent again makes it do
    // so for a user who has already agreed.
    url += "&code_challenge_method=S256&access_type=offline&prompt=consent";
    url += "&state=" + http::percent_encode(*state);
    if (auto opened = browser_->open_url(url); !opened) return std::unexpected(E::browser(opened.error()));

    int flags = ::fcntl(listener.get(), F_GETFL, 0);
    // With a non-blocking listener accept returns at once, so the loop can check the time limit
    // between polls.
    if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) < 0)
        return std::unexpected(E::io_error(last_error()));
    const auto start = timing_.now();

    std::string code;
    for (;;) {
        // Elapsed time is cut to whole seconds: with a limit of 120 s, 119.9 s counts as 119 and
        // the wait goes on.
        if (std::chrono::duration_cast<std::chrono::seconds>(timing_.now() - start) >= timing_.overall)
            return std::unexpected(E::timeout());
        // Lives for one pass of the loop, so a connection that did not bring the answer is closed
        // without a reply before the next accept.
        Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (conn.get() < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                timing_.sleep(timing_.poll_interval);
                continue;
            }
            // A peer that gave up before the accept, or a signal: not the listener's fault.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return std::unexpected(E::io_error(last_error()));
        }
        // Accepted sockets do not inherit O_NONBLOCK; the read is bounded by its own deadline.
        RedirectOutcome outcome = read_redirect(read_request(conn.get(), timing_.read_deadline), *state);
        if (outcome.kind == RedirectOutcome::Kind::Code) {
            // The page is sent before the token exchange, so it confirms that the code arrived,
            // not that the account is stored.
            write_page(conn.get(), true);
            code = std::move(outcome.code);
            break;
        }
        if (outcome.kind == RedirectOutcome::Kind::Error) {
            write_page(conn.get(), false);
            return std::unexpected(E::cancelled());
        }
    }

    std::vector<http::NameValue> form{
        {"client_id", config_.client_id},
        {"grant_type", "authorization_code"},
        {"code", code},
        {"redirect_uri", redirect_uri},
        {"code_verifier", *verifier},
    };
    if (!config_.client_secret.empty()) form.push_back({"client_secret", config_.client_secret});
    auto answer = oauth_http_->post_form(config_.token_url, form);
    // Texts that quote the provider hold back what it was sent and the tokens it answers with.
    http::Redaction redaction{code, *verifier, config_.client_secret};
    if (!answer) return std::unexpected(E::token_exchange("http transport error: " + redaction.apply(answer.error())));
    // Anything other than 200 is a failure here, whereas the adapter's refresh accepts the whole
    // 2xx range.
    if (answer->status != 200) {
        for (const std::string& token : reply_strings(answer->body, ReplyStrings::TokenMembers)) redaction.add(token);
        return std::unexpected(E::token_exchange("HTTP " + std::to_string(answer->status) + ": " + redaction.apply(answer->body)));
    }
    auto tokens = read_token_response(answer->body);
    if (!tokens) {
        for (const std::string& value : reply_strings(answer->body, ReplyStrings::All)) redaction.add(value);
        return std::unexpected(E::token_exchange("Invalid token JSON: " + redaction.apply(tokens.error())));
    }
    // From here on the tokens are known and must stay out of later messages and of the account id.
    redaction.add(tokens->access_token);
    if (tokens->refresh_token) redaction.add(*tokens->refresh_token);

    std::vector<http::NameValue> headers{{"Authorization", "Bearer " + tokens->access_token}};
    auto who = oauth_http_->get(config_.userinfo_url, headers);
    if (!who) return std::unexpected(E::token_exchange("http transport error: " + redaction.apply(who.error())));
    // Stays in use when the identity request is answered with another status or an unreadable
    // body; a transport failure, by contrast, ends the sign-in above.
    std::string account_id = "Google User";
    if (who->status == 200) {
        if (auto info = read_user_info(who->body)) {
            // The id is shown and quoted in messages: a provider that echoes a token into it does not
            // get the token shown.
            if (info->email) account_id = redaction.apply(*info->email);
            else if (info->id) account_id = redaction.apply(*info->id);
            else if (info->sub) account_id = redaction.apply(*info->sub);
        }
    }

    // A missing refresh token is passed on as empty text, which OAuthAccountAdapter refuses.
    ports::OAuthCredentials credentials{
        tokens->access_token, tokens->refresh_token.value_or(""), account_id, tokens->expires_in, "Bearer",
    };
    auto stored = accounts_->sign_in_for_provider(provider, credentials);
    if (!stored) return std::unexpected(E::account_error(stored.error()));
    return *stored;
}

}  // namespace corlith::oauth
