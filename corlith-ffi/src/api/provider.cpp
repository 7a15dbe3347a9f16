/*
 * Reduces a provider text to a bare word and matches that; every byte that is no ASCII letter or
 * digit is dropped, so "Google-Drive!" also reads as "googledrive".
 */
#include "api/provider.hpp"

namespace corlith::api {

std::expected<ports::CloudProvider, std::string> parse_provider(std::string_view text) {
    std::string word;
    word.reserve(text.size());
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') word.push_back(static_cast<char>(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) word.push_back(c);
    }
    if (word == "googlephotos") return ports::CloudProvider::GooglePhotos;
    if (word == "googledrive") return ports::CloudProvider::GoogleDrive;
    return std::unexpected("Unknown provider: " + std::string(text));
}

}  // namespace corlith::api
