/*
 * Keeps one account per provider as separate text entries in the secret store: access token,
 * refresh token, metadata, and a "current" entry naming the account. Operations start from
 * load_current_account, which for Google Photos first moves entries of the older layout. A refresh
 * goes from refresh_access_token, which lets concurrent callers share one run, to
 * refresh_as_leader, which calls the token endpoint and writes the answer back. An update spans
 * several store writes with no transaction around them, so their order decides what a failure in
 * the middle leaves behind.
 */
#include "oauth/oauth_account_adapter.hpp"

#include <chrono>
#include <vector>

#include "domain/json/record.hpp"
#include "domain/text/utf8.hpp"
#include "http/redaction.hpp"
#include "oauth/token_records.hpp"

namespace corlith::oauth {
namespace {

using errors::AccountError;
using ports::AccountMeta;
using ports::AccountSignedIn;
using ports::AccountSignedOut;

// Names the current account in the older layout. Its presence is also the sign that a migration is
// still to be done.
constexpr std::string_view kLegacyCurrent = "oauth.current";
constexpr std::string_view kAccessNotUtf8 = "stored access token is not UTF-8";
constexpr std::string_view kRefreshNotUtf8 = "stored refresh token is not UTF-8";
constexpr std::string_view kCurrentNotUtf8 = "stored current account is not UTF-8";

// For Google Photos, account "42" and kind "access" this gives "oauth.photos.42.access". Keys are
// built and looked up whole, not taken apart again, so an id may contain dots.
std::string account_key(CloudProvider p, std::string_view account_id, std::string_view kind) {
    std::string k = "oauth.";
    k += provider_word(p);
    k += '.';
    k += account_id;
    k += '.';
    k += kind;
    return k;
}

std::string current_key(CloudProvider p) { return "oauth." + std::string(provider_word(p)) + ".current"; }

// The older form lacks the provider word: account "42" and kind "refresh" give "oauth.42.refresh".
std::string legacy_key(std::string_view account_id, std::string_view kind) {
    return "oauth." + std::string(account_id) + "." + std::string(kind);
}

// Both kinds of store failure, unavailable and storage, become one account error kind here; the
// difference survives in the text alone.
AccountError storage(const errors::SecretStoreError& e) { return AccountError::storage(e.display()); }

std::string status_text(std::uint16_t status) { return std::to_string(status); }

// What the token endpoint was sent, and any token its answer carries, stay out of the texts that
// quote the answer.
http::Redaction redaction_for(std::span<const std::string_view> sent, std::string_view body, ReplyStrings which) {
    // Callers that quote the reply body pass TokenMembers; those that quote a parser or transport
    // message pass All, the latter with an empty body since no reply arrived.
    http::Redaction r;
    for (std::string_view secret : sent) r.add(secret);
    for (const std::string& s : reply_strings(body, which)) r.add(s);
    return r;
}

}  // namespace

std::int64_t system_unix_seconds() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

// These words are part of the stored keys: changing one would leave existing entries unreachable.
// Any value other than GoogleDrive counts as photos, as it does in flight().
std::string_view provider_word(CloudProvider provider) {
    return provider == CloudProvider::GoogleDrive ? "drive" : "photos";
}

OAuthAccountAdapter::OAuthAccountAdapter(OAuthProviderConfig config, std::shared_ptr<SecretStore> secrets,
                                         std::shared_ptr<const http::TokenHttp> token_http, UnixClock now)
    : config_(std::move(config)), secrets_(std::move(secrets)), token_http_(std::move(token_http)), now_(std::move(now)) {}

OAuthAccountAdapter::RefreshFlight& OAuthAccountAdapter::flight(CloudProvider provider) {
    return provider == CloudProvider::GoogleDrive ? drive_flight_ : photos_flight_;
}

AccountResult<std::optional<std::string>> OAuthAccountAdapter::read_text(const std::string& key,
                                                                         std::string_view not_utf8_message) {
    // An absent entry is a success with an empty optional; a present one that is not UTF-8 is an
    // error carrying the caller's message, which names the entry and not its content.
    auto value = secrets_->get_secret(key);
    if (!value) return std::unexpected(storage(value.error()));
    if (*value && !text::is_valid_utf8(**value)) return std::unexpected(AccountError::other(std::string(not_utf8_message)));
    return std::move(*value);
}

// The older single-account layout kept one current account and its tokens without a provider word;
// it becomes the Google Photos account. A failure leaves the rest for the next lookup.
AccountResult<void> OAuthAccountAdapter::migrate_legacy_layout() {
    auto legacy = read_text(std::string(kLegacyCurrent), kCurrentNotUtf8);
    if (!legacy) return std::unexpected(legacy.error());
    // The usual case once migrated: the cost is one lookup per operation.
    if (!*legacy) return {};
    const std::string& id = **legacy;
    const std::string photos_current = current_key(CloudProvider::GooglePhotos);
    auto existing = secrets_->get_secret(photos_current);
    if (!existing) return std::unexpected(storage(existing.error()));
    // An account already present in the new layout wins: the old entries are then deleted without
    // being copied over it.
    const bool had_current = existing->has_value();
    for (std::string_view kind : {"access", "refresh", "meta"}) {
        std::string old_key = legacy_key(id, kind);
        auto value = secrets_->get_secret(old_key);
        if (!value) return std::unexpected(storage(value.error()));
        // A missing kind is skipped, which also lets an interrupted run resume: if "access" was
        // moved before a failure, the next run finds it gone and goes on with "refresh".
        if (*value) {
            if (!had_current) {
                // Copy before delete, so a failure between the two leaves the value in both places
                // rather than in neither.
                if (auto w = secrets_->set_secret(account_key(CloudProvider::GooglePhotos, id, kind), **value); !w)
                    return std::unexpected(storage(w.error()));
            }
            if (auto d = secrets_->delete_secret(old_key); !d) return std::unexpected(storage(d.error()));
        }
    }
    if (!had_current) {
        // Written only after the tokens and metadata are copied, so the new layout does not name
        // an account whose entries are still under the old keys.
        if (auto w = secrets_->set_secret(photos_current, id); !w) return std::unexpected(storage(w.error()));
    }
    // Deleted last because it triggers the migration. If this step alone fails, the next run finds
    // the new current entry and no old tokens, and merely repeats the delete.
    if (auto d = secrets_->delete_secret(kLegacyCurrent); !d) return std::unexpected(storage(d.error()));
    return {};
}

AccountResult<std::optional<std::string>> OAuthAccountAdapter::load_current_account(CloudProvider provider) {
    // The older layout belongs to Google Photos alone, so Drive lookups skip the migration.
    if (provider == CloudProvider::GooglePhotos) {
        if (auto m = migrate_legacy_layout(); !m) return std::unexpected(m.error());
    }
    return read_text(current_key(provider), kCurrentNotUtf8);
}

AccountResult<std::optional<AccountMeta>> OAuthAccountAdapter::read_account_meta(CloudProvider provider,
                                                                                const std::string& account_id) {
    // No entry gives an empty optional; an entry that cannot be parsed is an error, so damaged
    // metadata is not mistaken for being signed out.
    auto text = secrets_->get_secret(account_key(provider, account_id, "meta"));
    if (!text) return std::unexpected(storage(text.error()));
    if (!*text) return std::optional<AccountMeta>{};
    auto meta = json::read_text<AccountMeta>(**text);
    if (!meta) return std::unexpected(AccountError::other("corrupt account meta: " + meta.error()));
    return std::optional<AccountMeta>{std::move(*meta)};
}

AccountResult<void> OAuthAccountAdapter::store_account_meta(CloudProvider provider, const AccountMeta& meta) {
    auto text = json::write_text(meta);
    if (!text) return std::unexpected(AccountError::other("meta serialization failed: " + text.error()));
    // The key is built from the id inside the metadata, so an entry and its content name the same
    // account.
    if (auto w = secrets_->set_secret(account_key(provider, meta.account_id, "meta"), *text); !w)
        return std::unexpected(storage(w.error()));
    return {};
}

// Works from the store and the clock alone, without a network call. A current entry without
// metadata counts as signed out, while a missing access token still counts as signed in, with a
// refresh due.
AccountResult<AccountState> OAuthAccountAdapter::account_state(CloudProvider provider) {
    auto current = load_current_account(provider);
    if (!current) return std::unexpected(current.error());
    if (!*current) return AccountState{AccountSignedOut{}};
    const std::string& id = **current;
    auto meta = read_account_meta(provider, id);
    if (!meta) return std::unexpected(meta.error());
    if (!*meta) return AccountState{AccountSignedOut{}};
    auto token = read_text(account_key(provider, id, "access"), kAccessNotUtf8);
    if (!token) return std::unexpected(token.error());
    const std::optional<std::int64_t>& expires_at = (*meta)->expires_at;
    // The expiry second itself counts as expired: with expires_at 1000, a clock of 999 needs no
    // refresh and 1000 does. Without a known expiry, a stored token is taken as usable.
    bool needs_refresh = !*token || (expires_at && now_() >= *expires_at);
    return AccountState{AccountSignedIn{id, expires_at, needs_refresh}};
}

// The first caller becomes the leader and does the work; callers arriving while it runs wait and
// receive a copy of its result, success or failure alike. The sign-in checks come first, so each
// caller fails on its own when there is nothing to refresh with.
AccountResult<AccountState> OAuthAccountAdapter::refresh_access_token(CloudProvider provider) {
    auto current = load_current_account(provider);
    if (!current) return std::unexpected(current.error());
    if (!*current) return std::unexpected(AccountError::not_signed_in());
    // Only presence matters here; the leader reads the token again and checks that it is UTF-8.
    auto present = secrets_->get_secret(account_key(provider, **current, "refresh"));
    if (!present) return std::unexpected(storage(present.error()));
    if (!*present) return std::unexpected(AccountError::not_signed_in());

    RefreshFlight& f = flight(provider);
    std::unique_lock lock(f.mutex);
    if (f.running) {
        const std::uint64_t joined = f.generation;
        ++f.waiters;
        // Waits for the generation to change, not for running to become false: another refresh may
        // have started before this thread wakes, and running would be true again. A caller that
        // joined at generation 7 proceeds at 8 or later.
        f.done.wait(lock, [&] { return f.generation != joined; });
        --f.waiters;
        // The pointer is copied before the last waiter clears the shared slot. A waiter that wakes
        // late may find the result of a newer refresh, which serves it as well.
        std::shared_ptr<const AccountResult<AccountState>> shared = f.result;
        if (f.waiters == 0) f.result.reset();
        return *shared;
    }
    f.running = true;
    // The mutex is released during the store and network work; otherwise later callers would block
    // on it instead of joining as waiters.
    lock.unlock();
    AccountResult<AccountState> own = refresh_as_leader(provider);
    lock.lock();
    // Result, running and generation change under one lock, so a waiter that sees the new
    // generation also finds a result.
    f.result = std::make_shared<const AccountResult<AccountState>>(own);
    f.running = false;
    ++f.generation;
    f.done.notify_all();
    // With nobody waiting the result is dropped at once; otherwise the last waiter drops it.
    if (f.waiters == 0) f.result.reset();
    return own;
}

AccountResult<AccountState> OAuthAccountAdapter::refresh_as_leader(CloudProvider provider) {
    // Read afresh, since the account may have changed after refresh_access_token made its checks.
    auto current = load_current_account(provider);
    if (!current) return std::unexpected(current.error());
    if (!*current) return std::unexpected(AccountError::not_signed_in());
    const std::string id = **current;
    auto refresh_token = read_text(account_key(provider, id, "refresh"), kRefreshNotUtf8);
    if (!refresh_token) return std::unexpected(refresh_token.error());
    if (!*refresh_token) return std::unexpected(AccountError::not_signed_in());

    // A public client identifies itself with its id; a secret goes along only when one is configured.
    std::vector<http::NameValue> form{{"grant_type", "refresh_token"}, {"refresh_token", **refresh_token}};
    form.push_back({"client_id", config_.client_id});
    if (!config_.client_secret.empty()) form.push_back({"client_secret", config_.client_secret});
    auto answer = token_http_->post_form(config_.token_url, form);
    // These are views into refresh_token and config_, which must outlive the redactions below.
    const std::string_view sent[] = {**refresh_token, config_.client_secret};
    if (!answer)
        return std::unexpected(AccountError::refresh_failed(redaction_for(sent, {}, ReplyStrings::All).apply(answer.error())));
    if (answer->status < 200 || answer->status > 299) {
        std::string text = "provider returned " + status_text(answer->status) + ": " +
                           redaction_for(sent, answer->body, ReplyStrings::TokenMembers).apply(answer->body);
        // The search runs on the raw body, before redaction. invalid_grant is OAuth's code for a
        // refresh token that no longer works, so the caller can tell that a new sign-in is needed
        // from a failure worth retrying. The stored entries stay in either case.
        if (answer->body.find("invalid_grant") != std::string::npos) return std::unexpected(AccountError::revoked(text));
        return std::unexpected(AccountError::refresh_failed(text));
    }
    auto token = read_token_response(answer->body);
    if (!token)
        return std::unexpected(AccountError::refresh_failed(
            "invalid token response: " + redaction_for(sent, answer->body, ReplyStrings::All).apply(token.error())));
    // Checked before any write, so an empty token does not replace the stored one.
    if (token->access_token.empty())
        return std::unexpected(AccountError::refresh_failed("token response carried no access_token"));

    auto stored = read_account_meta(provider, id);
    if (!stored) return std::unexpected(stored.error());
    // Existing metadata keeps its token type; the one in the reply is used only when no metadata
    // is stored.
    AccountMeta meta = *stored ? std::move(**stored) : AccountMeta{id, token->token_type.value_or(""), std::nullopt};
    // At clock 1000 an expires_in of 3600 gives 4600. A reply without a lifetime clears the old
    // expiry, so an outdated time does not make the new token look expired.
    meta.expires_at = token->expires_in ? std::optional<std::int64_t>(add_seconds(now_(), *token->expires_in)) : std::nullopt;

    if (auto w = secrets_->set_secret(account_key(provider, id, "access"), token->access_token); !w)
        return std::unexpected(storage(w.error()));
    // The provider may leave out the refresh token, which means that the old one stays in use;
    // overwriting it with nothing would end the session.
    if (token->refresh_token && !token->refresh_token->empty()) {
        if (auto w = secrets_->set_secret(account_key(provider, id, "refresh"), *token->refresh_token); !w)
            return std::unexpected(storage(w.error()));
    }
    // Metadata goes last: if a write before it fails, the old expiry is still stored, and a token
    // that had expired is still reported as needing a refresh.
    if (auto w = store_account_meta(provider, meta); !w) return std::unexpected(w.error());
    return AccountState{AccountSignedIn{id, meta.expires_at, false}};
}

AccountResult<AccountState> OAuthAccountAdapter::store_credentials(CloudProvider provider,
                                                                   const ports::OAuthCredentials& credentials) {
    // Checked before the store is touched, so incomplete credentials leave the present account as
    // it is.
    if (credentials.access_token.empty() || credentials.refresh_token.empty())
        return std::unexpected(AccountError::other("credentials must include a non-empty access_token and refresh_token"));
    auto current = load_current_account(provider);
    if (!current) return std::unexpected(current.error());
    // Signing in as someone else first removes the previous account's entries; signing in again
    // with the same id overwrites them in place.
    if (*current && **current != credentials.account_id) {
        if (auto d = delete_account_secrets(provider, **current); !d) return std::unexpected(d.error());
    }
    std::optional<std::int64_t> expires_at;
    if (credentials.expires_in_secs) expires_at = add_seconds(now_(), *credentials.expires_in_secs);
    const std::string& id = credentials.account_id;
    if (auto w = secrets_->set_secret(account_key(provider, id, "access"), credentials.access_token); !w)
        return std::unexpected(storage(w.error()));
    if (auto w = secrets_->set_secret(account_key(provider, id, "refresh"), credentials.refresh_token); !w)
        return std::unexpected(storage(w.error()));
    if (auto w = store_account_meta(provider, AccountMeta{id, credentials.token_type, expires_at}); !w)
        return std::unexpected(w.error());
    // The current entry is written last, so a newly added account becomes visible only when both
    // tokens and its metadata are in place.
    if (auto w = secrets_->set_secret(current_key(provider), id); !w) return std::unexpected(storage(w.error()));
    return AccountState{AccountSignedIn{id, expires_at, false}};
}

// Removes the current entry without comparing it with account_id, so callers must pass the id they
// have just read as current.
AccountResult<void> OAuthAccountAdapter::delete_account_secrets(CloudProvider provider, const std::string& account_id) {
    for (std::string_view kind : {"access", "refresh", "meta"}) {
        if (auto d = secrets_->delete_secret(account_key(provider, account_id, kind)); !d)
            return std::unexpected(storage(d.error()));
    }
    // Deleted after the account's entries: if one of those deletes fails, the id can still be
    // found and the whole removal repeated.
    if (auto d = secrets_->delete_secret(current_key(provider)); !d) return std::unexpected(storage(d.error()));
    return {};
}

AccountResult<AccountState> OAuthAccountAdapter::state() { return account_state(CloudProvider::GooglePhotos); }

AccountResult<AccountState> OAuthAccountAdapter::sign_in(const ports::OAuthCredentials& credentials) {
    return store_credentials(CloudProvider::GooglePhotos, credentials);
}

AccountResult<AccountState> OAuthAccountAdapter::refresh() { return refresh_access_token(CloudProvider::GooglePhotos); }

AccountResult<void> OAuthAccountAdapter::sign_out() { return sign_out_for_provider(CloudProvider::GooglePhotos); }

// Tells the provider first and deletes the local entries only on a 2xx answer. After a transport
// failure or a refusal they remain, so the call can be repeated.
AccountResult<void> OAuthAccountAdapter::revoke() {
    constexpr CloudProvider p = CloudProvider::GooglePhotos;
    auto current = load_current_account(p);
    if (!current) return std::unexpected(current.error());
    if (!*current) return std::unexpected(AccountError::not_signed_in());
    const std::string id = **current;
    auto refresh_token = read_text(account_key(p, id, "refresh"), kRefreshNotUtf8);
    if (!refresh_token) return std::unexpected(refresh_token.error());
    if (!*refresh_token) return std::unexpected(AccountError::not_signed_in());
    std::vector<http::NameValue> form{{"token", **refresh_token}, {"token_type_hint", "refresh_token"}};
    auto answer = token_http_->post_form(config_.revoke_url, form);
    const std::string_view sent[] = {**refresh_token};
    if (!answer)
        return std::unexpected(AccountError::other("revoke failed: " + redaction_for(sent, {}, ReplyStrings::All).apply(answer.error())));
    if (answer->status >= 200 && answer->status <= 299) return delete_account_secrets(p, id);
    return std::unexpected(AccountError::revoked("revoke rejected by provider (" + status_text(answer->status) + "): " +
                                                 redaction_for(sent, answer->body, ReplyStrings::TokenMembers).apply(answer->body)));
}

AccountResult<std::string> OAuthAccountAdapter::access_token() { return access_token_for_provider(CloudProvider::GooglePhotos); }

AccountResult<AccountState> OAuthAccountAdapter::state_for_provider(CloudProvider provider) { return account_state(provider); }

AccountResult<AccountState> OAuthAccountAdapter::sign_in_for_provider(CloudProvider provider,
                                                                      const ports::OAuthCredentials& credentials) {
    return store_credentials(provider, credentials);
}

AccountResult<std::string> OAuthAccountAdapter::access_token_for_provider(CloudProvider provider) {
    auto current = load_current_account(provider);
    if (!current) return std::unexpected(current.error());
    if (!*current) return std::unexpected(AccountError::not_signed_in());
    auto st = account_state(provider);
    if (!st) return std::unexpected(st.error());
    // A failed refresh is returned to the caller; the outdated token is not handed out in its
    // place.
    if (auto* in = std::get_if<AccountSignedIn>(&*st); in && in->needs_refresh) {
        if (auto r = refresh_access_token(provider); !r) return std::unexpected(r.error());
    }
    // The refresh leaves its new token in the store, and the account may have changed or signed
    // out meanwhile, so both the current id and the token are read again.
    auto again = load_current_account(provider);
    if (!again) return std::unexpected(again.error());
    if (!*again) return std::unexpected(AccountError::not_signed_in());
    auto token = read_text(account_key(provider, **again, "access"), kAccessNotUtf8);
    if (!token) return std::unexpected(token.error());
    if (!*token) return std::unexpected(AccountError::not_signed_in());
    return std::move(**token);
}

AccountResult<void> OAuthAccountAdapter::sign_out_for_provider(CloudProvider provider) {
    auto current = load_current_account(provider);
    if (!current) return std::unexpected(current.error());
    // Already signed out is a success. Signing out is local: unlike revoke, it sends nothing to
    // the provider.
    if (!*current) return {};
    return delete_account_secrets(provider, **current);
}

}  // namespace corlith::oauth
