#include "domain/command/history_error.hpp"

#include <charconv>

namespace corlith::command {
namespace {

std::string decimal(std::uint64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

}  // namespace

std::string HistoryError::display() const {
    switch (kind) {
        case Kind::InvalidIndex:
            return "Invalid history index: requested " + decimal(requested) + ", max " + decimal(max);
        case Kind::NoImageLoaded: return "No image loaded";
        case Kind::CommandFailed: return "Command execution failed: " + text;
        case Kind::UndoFailed: return "Undo failed: " + text;
        case Kind::UnknownParameter: return "Unknown parameter '" + text + "'";
        case Kind::InvalidValue: return "Invalid value for parameter '" + text + "': " + message;
        case Kind::Unsupported: return "Command '" + text + "' is not supported yet";
    }
    return {};
}

}  // namespace corlith::command
