// The UI's codecs for the core's JSON module: Qt texts and times, and the lenient member forms the
// UI's readers take (null keeping a default, any value as its text, whole seconds of a number).
// Included only by the files that declare the UI's JSON records.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "domain/json/record.hpp"

namespace corlith::json {

template <>
struct Codec<QString> {
    static std::string expected() { return "a string"; }
    static bool read(Reader& r, QString& out) {
        if (r.peek_ws() != '"') return detail::wrong_kind(r, "a string");
        std::string_view s;
        if (!r.parse_string(s)) return false;
        out = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
        return true;
    }
    static bool read_tree(Value&& v, QString& out, std::string& err) {
        const std::string* s = v.if_string();
        if (s == nullptr) {
            err = invalid_type(found_of(v), "a string");
            return false;
        }
        out = QString::fromStdString(*s);
        return true;
    }
    static void write(TextOut& o, const QString& v) {
        const QByteArray utf8 = v.toUtf8();
        write_string(o.s, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    }
    static Value to_value(const QString& v) { return Value(v.toStdString()); }
};

}  // namespace corlith::json

namespace corlith::models::codecs {

namespace json = corlith::json;

// Null leaves the member as the default-constructed record holds it; any other value is read by C.
template <class C>
struct NullKeeps : C {
    template <class T>
    static bool read(json::Reader& r, T& out) {
        if (r.peek_ws() == 'n') {
            json::Value v;
            return r.parse_literal(v);
        }
        return C::read(r, out);
    }
    template <class T>
    static bool read_tree(json::Value&& v, T& out, std::string& err) {
        if (v.is_null()) return true;
        return C::read_tree(std::move(v), out, err);
    }
};

template <class T>
using OrDefault = NullKeeps<json::Codec<T>>;

// Any value as its text: a string as itself, a number in its JSON form, true, false, null, and a
// list or an object as its compact JSON text.
struct AnyAsText {
    static std::string expected() { return "any valid JSON value"; }
    static QString textOf(const json::Value& v) {
        if (const std::string* s = v.if_string()) return QString::fromStdString(*s);
        return QString::fromStdString(json::to_text(v));
    }
    static bool read(json::Reader& r, QString& out) {
        const int c = r.peek_ws();
        if (c == '"') return json::Codec<QString>::read(r, out);
        if (c == '-' || (c >= '0' && c <= '9')) {
            json::Number n;
            if (!r.parse_number(n)) return false;
            std::string s;
            if (n.kind == json::Number::UInt) json::write_u64(s, n.u);
            else if (n.kind == json::Number::Int) json::write_i64(s, n.i);
            else json::write_f64(s, n.f);
            out = QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
            return true;
        }
        json::Value v;
        if (!r.parse_value(v)) return false;
        out = textOf(v);
        return true;
    }
    static bool read_tree(json::Value&& v, QString& out, std::string&) {
        out = textOf(v);
        return true;
    }
    static void write(json::TextOut& o, const QString& v) { json::Codec<QString>::write(o, v); }
    static json::Value to_value(const QString& v) { return json::Codec<QString>::to_value(v); }
};

// A number as whole seconds: a fraction is cut off (towards zero), a magnitude beyond 64 bits saturates.
struct WholeSeconds {
    static std::string expected() { return "a number"; }
    static std::int64_t cut(const json::Number& n) {
        if (n.kind == json::Number::Int) return n.i;
        if (n.kind == json::Number::UInt)
            return n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? std::numeric_limits<std::int64_t>::max()
                       : static_cast<std::int64_t>(n.u);
        const double t = std::trunc(n.f);
        if (t >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
        if (t < -0x1p63) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(t);
    }
    static bool read(json::Reader& r, std::int64_t& out) {
        if (!json::detail::is_number_start(r.peek_ws())) return json::detail::wrong_kind(r, "a number");
        json::Number n;
        if (!r.parse_number(n)) return false;
        out = cut(n);
        return true;
    }
    static bool read_tree(json::Value&& v, std::int64_t& out, std::string& err) {
        if (!v.is_number()) {
            err = json::invalid_type(json::found_of(v), "a number");
            return false;
        }
        out = cut(json::detail::number_of(v));
        return true;
    }
    static void write(json::TextOut& o, std::int64_t v) { json::write_i64(o.s, v); }
    static json::Value to_value(std::int64_t v) { return json::Value(v); }
};

// A number cut to whole seconds, or null (none).
struct OptionalSeconds {
    static std::string expected() { return "a number"; }
    static bool read(json::Reader& r, std::optional<std::int64_t>& out) {
        if (r.peek_ws() == 'n') {
            json::Value v;
            out.reset();
            return r.parse_literal(v);
        }
        out.emplace();
        return WholeSeconds::read(r, *out);
    }
    static bool read_tree(json::Value&& v, std::optional<std::int64_t>& out, std::string& err) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        out.emplace();
        return WholeSeconds::read_tree(std::move(v), *out, err);
    }
    static void write(json::TextOut& o, const std::optional<std::int64_t>& v) {
        if (v) json::write_i64(o.s, *v);
        else json::write_null(o.s);
    }
    static json::Value to_value(const std::optional<std::int64_t>& v) { return v ? json::Value(*v) : json::Value(); }
};

// An ISO 8601 date and time; a text that does not read as one gives an invalid time, which the
// record's reader replaces.
struct IsoTime {
    static std::string expected() { return "a string"; }
    static QDateTime parse(const QString& s) { return QDateTime::fromString(s, Qt::ISODateWithMs); }
    static bool read(json::Reader& r, QDateTime& out) {
        QString s;
        if (!json::Codec<QString>::read(r, s)) return false;
        out = parse(s);
        return true;
    }
    static bool read_tree(json::Value&& v, QDateTime& out, std::string& err) {
        QString s;
        if (!json::Codec<QString>::read_tree(std::move(v), s, err)) return false;
        out = parse(s);
        return true;
    }
    static void write(json::TextOut& o, const QDateTime& v) {
        json::Codec<QString>::write(o, v.toString(Qt::ISODateWithMs));
    }
    static json::Value to_value(const QDateTime& v) { return json::Value(v.toString(Qt::ISODateWithMs).toStdString()); }
};

// Reads a whole UTF-8 text as T, the error as a Qt text.
template <class T>
std::expected<T, QString> readText(std::string_view text) {
    auto r = json::read_text<T>(text);
    if (!r) return std::unexpected(QString::fromStdString(r.error()));
    return std::move(*r);
}

template <class T>
QString writeText(const T& v) {
    std::string out;
    if (!json::append_text(out, v)) return QString();
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}

}  // namespace corlith::models::codecs
