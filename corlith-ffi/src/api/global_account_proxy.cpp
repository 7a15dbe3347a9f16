/*
 * Passes account operations on to whatever provider the account cell holds. Each method wraps its
 * call in a small lambda and gives it to forward, which looks the provider up and either runs the
 * lambda or answers an error. The proxy stores no provider, so an empty cell is not remembered: a
 * call made after the cell is filled goes through.
 */
#include "api/global_account_proxy.hpp"

#include <string>

#include "api/service_cells.hpp"

namespace corlith::api {

namespace {

// Calls the operation on the account service in the cell; with the cell empty nothing is called.
template <class Call>
auto forward(Call&& call) -> decltype(call(std::declval<ports::AccountProvider&>())) {
    // Looked up anew on every call; keeping the pointer in the proxy would fix the state the cell
    // had at that time.
    ports::AccountProvider* target = account_cell().get();
    // The error is the same for every operation and converts to whichever result type the lambda
    // returns, with a value or void.
    if (!target) return std::unexpected(errors::AccountError::other(std::string(kAccountNotInitialized)));
    return call(*target);
}

}  // namespace

using ports::AccountResult;
using ports::AccountState;
using ports::CloudProvider;
using ports::OAuthCredentials;

AccountResult<AccountState> GlobalAccountProxy::state() {
    return forward([](ports::AccountProvider& a) { return a.state(); });
}
AccountResult<AccountState> GlobalAccountProxy::sign_in(const OAuthCredentials& credentials) {
    // The arguments can be captured by reference because forward runs the lambda before it returns
    // and does not store it.
    return forward([&](ports::AccountProvider& a) { return a.sign_in(credentials); });
}
AccountResult<AccountState> GlobalAccountProxy::refresh() {
    return forward([](ports::AccountProvider& a) { return a.refresh(); });
}
AccountResult<void> GlobalAccountProxy::sign_out() {
    return forward([](ports::AccountProvider& a) { return a.sign_out(); });
}
AccountResult<void> GlobalAccountProxy::revoke() {
    return forward([](ports::AccountProvider& a) { return a.revoke(); });
}
AccountResult<std::string> GlobalAccountProxy::access_token() {
    return forward([](ports::AccountProvider& a) { return a.access_token(); });
}
AccountResult<AccountState> GlobalAccountProxy::state_for_provider(CloudProvider provider) {
    return forward([&](ports::AccountProvider& a) { return a.state_for_provider(provider); });
}
AccountResult<AccountState> GlobalAccountProxy::sign_in_for_provider(CloudProvider provider,
                                                                     const OAuthCredentials& credentials) {
    return forward([&](ports::AccountProvider& a) { return a.sign_in_for_provider(provider, credentials); });
}
AccountResult<std::string> GlobalAccountProxy::access_token_for_provider(CloudProvider provider) {
    return forward([&](ports::AccountProvider& a) { return a.access_token_for_provider(provider); });
}
AccountResult<void> GlobalAccountProxy::sign_out_for_provider(CloudProvider provider) {
    return forward([&](ports::AccountProvider& a) { return a.sign_out_for_provider(provider); });
}

}  // namespace corlith::api
