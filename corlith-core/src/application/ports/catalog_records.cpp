#include "application/ports/catalog_records.hpp"

#include "domain/json/record.hpp"

namespace corlith::json {
namespace {

// An optional member read with a codec of its own choosing: null is no value.
template <class C, class T> struct OptionalOf {
    static std::string expected() { return C::expected(); }
    static bool read(Reader& r, std::optional<T>& out) {
        if (r.peek_ws() == 'n') {
            Value v;
            if (!r.parse_literal(v)) return false;
            out.reset();
            return true;
        }
        out.emplace();
        return C::read(r, *out);
    }
    static bool read_tree(Value&& v, std::optional<T>& out, std::string& err) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        out.emplace();
        return C::read_tree(std::move(v), *out, err);
    }
    static void write(TextOut& o, const std::optional<T>& v) {
        if (v) C::write(o, *v);
        else write_null(o.s);
    }
    static Value to_value(const std::optional<T>& v) { return v ? C::to_value(*v) : Value(); }
};

}  // namespace

using D = Presence;
namespace p = corlith::ports;

// The six filters must all be given in the array form (null for none); the sort key and its
// direction may be left off at its end.
template <> struct Record<p::CatalogQuery> {
    static constexpr std::string_view name = "CatalogQuery";
    static constexpr auto fields = std::tuple{
        field<&p::CatalogQuery::text>("text", D::Optional),
        field<&p::CatalogQuery::min_rating>("min_rating", D::Optional),
        field<&p::CatalogQuery::color_label>("color_label", D::Optional),
        field<&p::CatalogQuery::flag>("flag", D::Optional),
        field_as<&p::CatalogQuery::folder, OptionalOf<PathText, std::string>>("folder", D::Optional),
        field_as<&p::CatalogQuery::limit, OptionalOf<Usize, std::uint64_t>>("limit", D::Optional),
        field<&p::CatalogQuery::sort>("sort", D::Defaulted),
        field<&p::CatalogQuery::sort_descending>("sort_descending", D::Defaulted),
    };
};

}  // namespace corlith::json

CORLITH_EDIT_JSON_DEFINE_RECORD(corlith::ports::CatalogQuery)

namespace corlith::ports {

std::expected<CatalogQuery, std::string> read_catalog_query_argument(std::string_view text) {
    auto query = json::read_text<CatalogQuery>(text);
    if (!query) return std::unexpected("Invalid query JSON: " + query.error());
    return query;
}

}  // namespace corlith::ports
