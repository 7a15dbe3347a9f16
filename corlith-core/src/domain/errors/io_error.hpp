// An operating-system I/O error as the core's error enumerations carry it.
#pragma once

#include <string>
#include <system_error>

namespace corlith::errors {

// The error's kind with the platform's description of it, or a text of the raiser's own that
// stands in for that description (for example "source volume not found: /media/card").
struct IoError {
    std::error_code code;
    std::string text;

    static IoError from(std::error_code ec) { return {ec, {}}; }
    static IoError with_text(std::error_code ec, std::string t) { return {ec, std::move(t)}; }

    // The raiser's text when there is one, else the platform's description of the code.
    std::string display() const { return text.empty() ? code.message() : text; }

    bool operator==(const IoError&) const = default;
};

}  // namespace corlith::errors
