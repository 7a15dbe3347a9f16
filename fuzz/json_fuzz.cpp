// Any text: the readers never crash or hang, and whatever they accept is written back to a text
// that reads again as the same value, by the text reader and the tree reader alike.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "domain/json/reader.hpp"
#include "domain/json/record.hpp"
#include "test_records.hpp"

namespace {

using namespace corlith::json;

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

template <class T> void check_record(std::string_view text, const std::expected<Value, std::string>& tree) {
    auto from_text = read_text<T>(text);
    if (from_text) {
        auto written = write_text(*from_text);
        if (!written) broken("a read record could not be written");
        auto again = read_text<T>(*written);
        if (!again || !(*again == *from_text)) broken("written text does not read back");
        auto via_tree = read_tree<T>(write_tree(*from_text));
        if (!via_tree || !(*via_tree == *from_text)) broken("tree writer output does not read back");
    }
    if (tree) {
        Value copy = *tree;
        auto from_tree = read_tree<T>(std::move(copy));
        // A text the text reader accepts, parsed into a tree, gives the same record.
        if (from_text && (!from_tree || !(*from_tree == *from_text))) broken("readers disagree");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto tree = parse(text);
    if (tree) {
        std::string printed = to_text(*tree);
        auto again = parse(printed);
        if (!again || !(*again == *tree)) broken("printed tree does not parse back");
        if (to_text(*again) != printed) broken("printing is not stable");
    }
    using namespace corlith::json::testing;
    check_record<Settings>(text, tree);
    check_record<Snapshot>(text, tree);
    check_record<Delta>(text, tree);
    check_record<Rect>(text, tree);
    check_record<Tone>(text, tree);
    check_record<Bands>(text, tree);
    check_record<Curve>(text, tree);
    check_record<Meta>(text, tree);
    check_record<Entry>(text, tree);
    check_record<Action>(text, tree);
    check_record<Policy>(text, tree);
    return 0;
}
