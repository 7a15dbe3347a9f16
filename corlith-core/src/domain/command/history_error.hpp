// The error of the history and of the session's editing operations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corlith::command {

struct HistoryError {
    enum class Kind : std::uint8_t {
        InvalidIndex,
        NoImageLoaded,
        CommandFailed,
        UndoFailed,
        UnknownParameter,
        InvalidValue,
        Unsupported,
    };

    Kind kind;
    std::uint64_t requested = 0;  // InvalidIndex
    std::uint64_t max = 0;        // InvalidIndex: the number of entries
    std::string text;     // CommandFailed, UndoFailed: the cause; UnknownParameter, InvalidValue: the
                          // parameter name; Unsupported: the command's history label
    std::string message;  // InvalidValue

    static HistoryError invalid_index(std::uint64_t requested, std::uint64_t max) {
        return {Kind::InvalidIndex, requested, max, {}, {}};
    }
    static HistoryError no_image_loaded() { return {Kind::NoImageLoaded, 0, 0, {}, {}}; }
    static HistoryError command_failed(std::string t) { return {Kind::CommandFailed, 0, 0, std::move(t), {}}; }
    static HistoryError undo_failed(std::string t) { return {Kind::UndoFailed, 0, 0, std::move(t), {}}; }
    static HistoryError unknown_parameter(std::string name) {
        return {Kind::UnknownParameter, 0, 0, std::move(name), {}};
    }
    static HistoryError invalid_value(std::string name, std::string message) {
        return {Kind::InvalidValue, 0, 0, std::move(name), std::move(message)};
    }
    static HistoryError unsupported(std::string label) { return {Kind::Unsupported, 0, 0, std::move(label), {}}; }

    // The display text; the only place these texts live.
    std::string display() const;

    bool operator==(const HistoryError&) const = default;
};

}  // namespace corlith::command
