// Writes corlith_api_ids.hpp, the public header of the bridge's ids, from the core's two tables:
// the call table (api_definition.def) and the render parameter table. Run by the build; the file
// is rewritten only when its text changes, so an unchanged table rebuilds nothing.
#include <array>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "domain/model/render_param_rows.hpp"

namespace {

namespace model = corlith::model;

// The name points into a string literal, so it stays valid for the whole run and needs no owner.
struct Call {
    int number;
    std::string_view name;
};

// Including the table with these macros turns each CORLITH_CALL row into its number and its name
// as text; further arguments and the wire records expand to nothing. Rows must stand in number
// order from 1 without gaps, because header() writes the names in table order and promises each at
// its number - 1.
constexpr Call kCalls[] = {
#define CORLITH_WIRE_RECORD(...)
#define CORLITH_CALL(number, name, ...) {number, #name},
#include "bridge/api_definition.def"
#undef CORLITH_CALL
#undef CORLITH_WIRE_RECORD
};

// The shortest text that reads back as the same double, always with a fraction or an exponent.
std::string decimal(double v) {
    // The shortest form of a double takes at most 24 characters, so this always fits. to_chars
    // writes no closing NUL, hence the end pointer below.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    // The n catches inf and nan, which must not get a fraction. 5 becomes 5.0, while 0.5 and 1e+20
    // stay as they are.
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

// Nothing is escaped, so the text must hold no quote, backslash or line break.
std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Builds the whole header in memory, so that main can compare it with the file on disk before
// touching it.
std::string header() {
    std::ostringstream o;
    o << R"(// The bridge's ids for the UI and its tests: the number of each API function and the render
// parameters the UI sets, with the key of each in the flat parameter map, its value in a new
// engine and the span of the control that sets it. Written by the build from the core's call table
// (corlith-ffi/src/bridge/api_definition.def) and parameter table
// (corlith-core/src/domain/model/render_param_table.hpp); change those, not this file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corlith::api_ids {

// The function numbers, named as the API's functions.
namespace fn {

)";
    // The name is written bare here, as a C++ identifier, and quoted in the list below.
    for (const Call& c : kCalls) o << "inline constexpr std::int32_t " << c.name << " = " << c.number << ";\n";
    o << "\n// The name of each function, at its number - 1.\ninline constexpr std::array<std::string_view, "
      << std::size(kCalls) << "> kNames{\n";
    for (const Call& c : kCalls) o << "    " << quoted(c.name) << ",\n";
    o << R"(};

}  // namespace fn

namespace param {

// A parameter the UI sets as a number: its ParamId number and name (by which set_param, commands
// and previews address it), its key in the flat parameter map (get_active_params), its value in a
// new engine, and the span of its control. Nothing clamps a value to the span.
struct Param {
    std::uint8_t number;
    std::string_view id;
    std::string_view flatKey;
    double defaultValue;
    double min;
    double max;
};

// A tone curve's point list: its ParamId number and name, and its key in the flat parameter map.
struct Curve {
    std::uint8_t number;
    std::string_view id;
    std::string_view flatKey;
};

)";
    // The rows are collected apart from the output because each array's length is written ahead of
    // its rows.
    std::ostringstream params, curves;
    std::size_t paramCount = 0, curveCount = 0;
    for (std::size_t number = 0; number < model::kParamIdCount; ++number) {
        const model::ParamName& name = model::kParamNames[number];
        const model::ParamRow& row = model::kParamRows[name.row];
        // A row without a range is treated as a curve; the later loop takes the rows that have
        // one.
        if (!row.range) {
            curves << "    {" << number << ", " << quoted(name.name) << ", " << quoted(row.member) << "},\n";
            ++curveCount;
        }
    }
    // Defaults are those of a new engine: NodeParams{} read through each row's member.
    const model::NodeParams fresh{};
    // Indexed by table row, not by ParamId; name.row leads from one to the other.
    std::array<double, model::kParamCount> defaults{};
    model::for_each_param([&](const model::ParamRow& row, auto member) {
        // Members of other types, such as point lists, could not be stored in a double, so they
        // are left out at compile time and keep 0.
        if constexpr (std::is_same_v<decltype(member), float model::NodeParams::*>) {
            // The difference is the row's index, which holds only while the callback receives a
            // reference into kParamRows itself, not a copy.
            defaults[static_cast<std::size_t>(&row - model::kParamRows.data())] = fresh.*member;
        }
    });
    for (std::size_t number = 0; number < model::kParamIdCount; ++number) {
        const model::ParamName& name = model::kParamNames[number];
        const model::ParamRow& row = model::kParamRows[name.row];
        if (!row.range) continue;
        // The number is written out because skipped curves shift the places: after one curve, id 4
        // stands at index 3. Defaults are floats widened to double, so 0.1f would print as
        // 0.10000000149011612, exactly the value the engine holds.
        params << "    {" << number << ", " << quoted(name.name) << ", " << quoted(row.member) << ", "
               << decimal(defaults[name.row]) << ", " << decimal(row.range->min) << ", " << decimal(row.range->max)
               << "},\n";
        ++paramCount;
    }
    o << "// In ParamId order, the curves left out.\ninline constexpr std::array<Param, " << paramCount
      << "> kParams{{\n"
      << params.str() << "}};\n\n// In ParamId order.\ninline constexpr std::array<Curve, " << curveCount
      << "> kCurves{{\n"
      << curves.str() << R"(}};

// The place of an id (its first name) in kParams, or kParams.size(). An index rather than a pointer,
// so that it stays a constant expression where the undefined-behaviour sanitizer checks pointers.
constexpr std::size_t index_of(std::string_view id) {
    for (std::size_t i = 0; i < kParams.size(); ++i)
        if (kParams[i].id == id) return i;
    return kParams.size();
}

// The row of an id (its first name), or null.
constexpr const Param* find(std::string_view id) {
    const std::size_t i = index_of(id);
    return i < kParams.size() ? &kParams[i] : nullptr;
}

}  // namespace param

}  // namespace corlith::api_ids
)";
    return o.str();
}

}  // namespace

// Returns 0 when the header is up to date or written, 1 when it cannot be written and 2 for wrong
// arguments.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output header>\n", argv[0]);
        return 2;
    }
    const std::string text = header();
    {
        // The inner block closes the file before it is opened again for writing. Binary mode
        // compares the exact bytes.
        std::ifstream in(argv[1], std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.is_open() && old == text) return 0;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so an error such as a full disk shows up in the test that
    // follows and not unnoticed in the destructor.
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
