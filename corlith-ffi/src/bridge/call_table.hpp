// The call table of the boundary, from the API definition: for each of the 68 functions its number,
// name, run mode, signature (result and arguments in wire types) and prepare step, and `ApiTable`,
// the function object per row that a call's task runs.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "bridge/wire_types.hpp"

namespace corlith::bridge {

// What every API function answers: its result, or one error text.
template <class T>
using ApiResult = std::expected<T, std::string>;

template <class Signature>
struct ApiSignature;
template <class R, class... A>
struct ApiSignature<R(A...)> {
    using Result = R;
    using Arguments = std::tuple<A...>;
    using Function = std::function<ApiResult<R>(A...)>;
};

// The function object of one row: takes the decoded arguments by value, returns the result or the
// error text. For `text(text provider)` that is std::function<ApiResult<std::string>(std::string)>.
template <class Signature>
using ApiFunction = typename ApiSignature<Signature>::Function;

// Where a call's task runs: on the worker pool, or (sign_in_with_browser alone) on a thread of its
// own, so that a sign-in that waits minutes for the browser holds no worker.
enum class RunMode : std::uint8_t { worker, async };

namespace wire {

// One member per call, named as the API function: the bodies that the tasks call.
struct ApiTable {
#define CORLITH_WIRE_RECORD(...)
#define CORLITH_CALL(number, name, run, ...) ApiFunction<__VA_ARGS__> name;
#include "bridge/api_definition.def"
#undef CORLITH_CALL
#undef CORLITH_WIRE_RECORD
};

}  // namespace wire

using wire::ApiTable;

// The record built for every call. The core reads only the reply port.
struct CallInfo {
    enum class Mode : std::uint8_t { normal };  // an asynchronous call with a reply port
    std::int64_t reply_port = 0;
    const char* name = "";
    Mode mode = Mode::normal;
};

class CallBufferReader;
class Task;

// Reads one call's arguments and the end check, and builds its task; or the failure's text.
using PrepareStep = std::expected<std::unique_ptr<Task>, std::string> (*)(const ApiTable&, const CallInfo&,
                                                                         CallBufferReader&);

struct CallRow {
    std::int32_t number;
    std::string_view name;
    RunMode run;
    std::string_view signature;  // as written in the API definition, e.g. "text(text provider)"
    PrepareStep prepare;
};

inline constexpr std::int32_t kFunctionCount = 68;

// The 68 rows in number order.
std::span<const CallRow> call_table();
// The row of a function number, null outside 1 to 68.
const CallRow* find_call(std::int32_t number);

namespace detail {

constexpr char kApiDefinitionText[] =
#define CORLITH_WIRE_RECORD(record, ...) "record " #record " " #__VA_ARGS__ "\n"
#define CORLITH_CALL(number, name, run, ...) "call " #number " " #name " " #run " " #__VA_ARGS__ "\n"
#include "bridge/api_definition.def"
#undef CORLITH_CALL
#undef CORLITH_WIRE_RECORD
    ;

constexpr std::int32_t fnv1a32(const char* s, std::size_t n) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= static_cast<unsigned char>(s[i]);
        h *= 16777619u;
    }
    return static_cast<std::int32_t>(h);
}

}  // namespace detail

// The API content hash: FNV-1a over the API definition's rows as the preprocessor spells them, so
// layout and comments in the definition file do not count, every name and type does.
inline constexpr std::int32_t kApiContentHash =
    detail::fnv1a32(detail::kApiDefinitionText, sizeof detail::kApiDefinitionText - 1);

}  // namespace corlith::bridge
