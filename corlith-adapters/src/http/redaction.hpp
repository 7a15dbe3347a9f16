// Secrets held back from texts that quote what a provider answered: an echoing or careless
// provider must not get a token, an authorization code or a client secret into an error text.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace corlith::http {

inline constexpr std::string_view kRedacted = "[redacted]";

class Redaction {
public:
    Redaction() = default;
    Redaction(std::initializer_list<std::string_view> secrets);

    // An empty secret is ignored.
    void add(std::string_view secret);

    // The text with every occurrence of a secret replaced by kRedacted, in each form a provider may
    // echo it back in: as sent, form-encoded, percent-encoded and escaped inside a JSON string. An
    // occurrence that merely continues a run of ASCII letters and digits ("c" inside "com") is none,
    // so that a short value does not cut the words of a text apart.
    [[nodiscard]] std::string apply(std::string_view text) const;

private:
    std::vector<std::string> forms_;
};

}  // namespace corlith::http
