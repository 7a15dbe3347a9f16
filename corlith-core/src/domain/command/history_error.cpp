/*
 * Turns a history error into its display text, with the kind deciding which of the other fields
 * are used.
 */
#include "domain/command/history_error.hpp"

#include <string>

namespace corlith::command {

std::string HistoryError::display() const {
    switch (kind) {
        case Kind::InvalidIndex:
            // `max` is the entry count, not the highest valid index: index 3 in a history of three
            // reads "requested 3, max 3".
            return "Invalid history index: requested " + std::to_string(requested) + ", max " + std::to_string(max);
        case Kind::NoImageLoaded: return "No image loaded";
        case Kind::CommandFailed: return "Command execution failed: " + text;
        case Kind::UndoFailed: return "Undo failed: " + text;
        case Kind::UnknownParameter: return "Unknown parameter '" + text + "'";
        case Kind::InvalidValue: return "Invalid value for parameter '" + text + "': " + message;
        case Kind::Unsupported: return "Command '" + text + "' is not supported yet";
    }
    // Reached only by a value outside the enumerators.
    return {};
}

}  // namespace corlith::command
