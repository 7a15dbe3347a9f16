/*
 * Reads the identity provider's JSON replies into records, and can also pull strings out of reply
 * text that does not parse. The Record specializations tell json::read_text which member fills
 * which field, and must come before the readers that instantiate them. reply_strings scans the
 * text itself and uses read_text only to decode one string at a time.
 */
#include "oauth/token_records.hpp"

#include <limits>

#include "domain/json/record.hpp"

namespace corlith::json {

template <> struct Record<oauth::TokenResponse> {
    static constexpr std::string_view name = "TokenResponse";
    static constexpr bool object_only = true;
    static constexpr auto fields = std::tuple{
        field<&oauth::TokenResponse::access_token>("access_token"),
        field<&oauth::TokenResponse::refresh_token>("refresh_token", Presence::Optional),
        field<&oauth::TokenResponse::expires_in>("expires_in", Presence::Optional),
        field<&oauth::TokenResponse::token_type>("token_type", Presence::Optional),
    };
};

template <> struct Record<oauth::UserInfoResponse> {
    static constexpr std::string_view name = "UserInfoResponse";
    static constexpr bool object_only = true;
    static constexpr auto fields = std::tuple{
        field<&oauth::UserInfoResponse::email>("email", Presence::Optional),
        field<&oauth::UserInfoResponse::id>("id", Presence::Optional),
        field<&oauth::UserInfoResponse::sub>("sub", Presence::Optional),
    };
};

}  // namespace corlith::json

namespace corlith::oauth {

std::expected<TokenResponse, std::string> read_token_response(std::string_view text) {
    return json::read_text<TokenResponse>(text);
}

std::expected<UserInfoResponse, std::string> read_user_info(std::string_view text) {
    return json::read_text<UserInfoResponse>(text);
}

std::vector<std::string> reply_strings(std::string_view text, ReplyStrings which) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::vector<std::string> out;
    std::string member;  // the name of the member whose value comes next
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"') continue;
        std::size_t end = i + 1;
        while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
        // A string cut off before its closing quote ends the scan; values found so far are still
        // returned.
        if (end >= text.size()) break;
        auto value = json::read_text<std::string>(text.substr(i, end - i + 1));
        std::size_t next = end + 1;
        while (next < text.size() && blank(text[next])) ++next;
        // Moves to the closing quote even when decoding fails, or that quote would be taken for
        // the start of another string.
        i = end;
        if (!value) continue;  // the reader refuses it too, without quoting it
        // A colon marks a name: in {"a":"b"}, "a" is remembered and "b" is a value.
        if (next < text.size() && text[next] == ':') {
            member = std::move(*value);
            continue;
        }
        // The name stays in force until the next one, so both strings of "access_token":["x","y"]
        // count.
        if (which == ReplyStrings::All || member == "access_token" || member == "refresh_token" || member == "id_token")
            out.push_back(std::move(*value));
    }
    return out;
}

std::int64_t add_seconds(std::int64_t now, std::uint64_t seconds) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // Also keeps max - now from overflowing.
    if (now < 0) now = 0;
    // Compared before adding: with now at max - 5, 6 seconds exceed the room left and give max.
    if (seconds > static_cast<std::uint64_t>(max - now)) return max;
    return now + static_cast<std::int64_t>(seconds);
}

}  // namespace corlith::oauth
