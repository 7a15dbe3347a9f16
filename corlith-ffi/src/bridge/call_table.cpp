/*
 * Builds the table of calls at compile time from the API definition and finds a row by its number.
 * The static assertions stop the build when the definition, the C header's constants and the row
 * order disagree, which lets the lookup index the array directly.
 */
#include "bridge/call_table.hpp"

#include "bridge/prepare.hpp"
#include "corlith_bridge.h"

namespace corlith::bridge {

static_assert(kApiContentHash == CORLITH_API_CONTENT_HASH,
              "the API definition changed: put the new kApiContentHash into CORLITH_API_CONTENT_HASH");
static_assert(kFunctionCount == CORLITH_FUNCTION_COUNT);

namespace wire {
namespace {

// Record lines expand to nothing, so each call line gives exactly one row.
constexpr CallRow kRows[] = {
#define CORLITH_WIRE_RECORD(...)
#define CORLITH_CALL(number, name, run, ...)                                                  \
    CallRow{number, #name, RunMode::run, #__VA_ARGS__,                                        \
            &PrepareFor<__VA_ARGS__>::template step<&ApiTable::name, RunMode::run>},
#include "bridge/api_definition.def"
#undef CORLITH_CALL
#undef CORLITH_WIRE_RECORD
};

static_assert(std::size(kRows) == kFunctionCount);

constexpr bool numbered_in_order() {
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        if (kRows[i].number != static_cast<std::int32_t>(i + 1)) return false;
        // The strict comparison also rules out two calls with the same name.
        if (i > 0 && !(kRows[i - 1].name < kRows[i].name)) return false;  // byte order of the names
    }
    return true;
}
static_assert(numbered_in_order(), "function numbers follow the byte order of the names, from 1");

}  // namespace
}  // namespace wire

std::span<const CallRow> call_table() { return wire::kRows; }

const CallRow* find_call(std::int32_t number) {
    if (number < 1 || number > kFunctionCount) return nullptr;
    // Numbers start at 1 and indexes at 0: number 68 is kRows[67].
    return &wire::kRows[number - 1];
}

}  // namespace corlith::bridge
