// Declarative JSON records: a record is declared once and gets its text reader, tree reader,
// text writer and tree writer from that declaration.
//
//   struct CropRect { float x = 0, y = 0, width = 1, height = 1; };
//   template <> struct corlith::json::Record<CropRect> {
//       static constexpr std::string_view name = "CropRect";
//       static constexpr auto fields = std::tuple{
//           field<&CropRect::x>("x"), field<&CropRect::y>("y"),
//           field<&CropRect::width>("width"), field<&CropRect::height>("height")};
//   };
//
// A field is Required (absence is an error), Optional (a std::optional member: absence and null are
// none) or Defaulted (absence keeps the value the default-constructed record holds). A field may
// have one alias. Optional members of a record:
//   static constexpr bool object_only = true;           // no list form
//   static Object& extra(T&); static const Object& extra(const T&);  // unknown members are kept
//   static bool keep_unknown(std::string_view name);    // which unknown members extra() keeps
//
// Enumerations without data declare their variant names in order (values 0..n-1):
//   template <> struct corlith::json::Enum<SyncPolicy> {
//       static constexpr std::array<std::string_view, 3> names{"overwrite", "merge", "skip"};
//   };
// Enumerations with data are std::variant types, externally tagged:
//   template <> struct corlith::json::Variant<GradientAction> {
//       static constexpr std::string_view name = "GradientAction";
//       static constexpr std::array<std::string_view, 3> names{"Add", "Remove", "Update"};
//   };
// where an alternative declared as a record without fields is a variant without data.
//
// Value kinds by member type: float (f32), double (f64), std::uint8_t/16/32/64 (u8 ... u64),
// std::int32_t/64 (i32, i64), bool, std::string (text), std::optional<X>, std::vector<X> (list),
// std::array<X, N> (fixed-length array), std::pair / std::tuple (tuple of N), Value (any JSON value),
// declared records, enumerations and variants. field_as<&T::m, Codec> picks another codec for a
// member (PathText for paths, Usize for sizes).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "domain/json/record_codecs.hpp"
#include "domain/json/record_containers.hpp"
#include "domain/json/record_structs.hpp"
#include "domain/json/record_variants.hpp"

namespace corlith::json {

// Reads one value of type T from the whole text (whitespace around it allowed).
template <class T> [[nodiscard]] std::expected<T, std::string> read_text(std::string_view text) {
    Reader r(text);
    T out{};
    if (!Codec<T>::read(r, out) || !r.finish()) return std::unexpected(r.take_error());
    return out;
}

// Reads a T out of a parsed tree, whose nodes it takes.
template <class T> [[nodiscard]] std::expected<T, std::string> read_tree(Value&& v) {
    T out{};
    std::string err;
    if (!Codec<T>::read_tree(std::move(v), out, err)) return std::unexpected(std::move(err));
    return out;
}

// Appends compact JSON text; on failure `out` is left as it was.
template <class T> [[nodiscard]] std::expected<void, std::string> append_text(std::string& out, const T& v) {
    std::size_t mark = out.size();
    TextOut o{out};
    Codec<T>::write(o, v);
    if (!o.ok()) {
        out.resize(mark);
        return std::unexpected(std::move(o.error));
    }
    return {};
}

template <class T> [[nodiscard]] std::expected<std::string, std::string> write_text(const T& v) {
    std::string out;
    if (auto r = append_text(out, v); !r) return std::unexpected(std::move(r.error()));
    return out;
}

template <class T> Value write_tree(const T& v) { return Codec<T>::to_value(v); }

}  // namespace corlith::json
