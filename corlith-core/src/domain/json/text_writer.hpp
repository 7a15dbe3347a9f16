// Compact JSON text output: escaping and the number forms every writer shares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corlith::json {

// Appends to a string through its buffer, growing it geometrically: the writers' hot path, with
// no size check per character. The string has its final size once the sink is gone.
class Sink {
public:
    explicit Sink(std::string& s) : s_(s), used_(s.size()) {}
    ~Sink() { s_.resize(used_); }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    // Room for n bytes at the end; commit() the bytes actually written.
    char* room(std::size_t n) {
        if (s_.size() - used_ < n) grow(n);
        return s_.data() + used_;
    }
    void commit(std::size_t n) { used_ += n; }
    void put(char c) {
        *room(1) = c;
        ++used_;
    }
    void put(std::string_view t);

private:
    void grow(std::size_t n);
    std::string& s_;
    std::size_t used_;
};

void put_string(Sink& out, std::string_view s);

// Appends `s` as a JSON string. Each maximal subpart of an ill-formed UTF-8 sequence is written as
// U+FFFD, so the output is always valid JSON.
void write_string(std::string& out, std::string_view s);

// Shortest digits that read back as the same 32-bit value, always with a point or an exponent;
// a non-finite value is written as null.
void write_f32(std::string& out, float v);
// The same form with the shortest digits of the 64-bit value.
void write_f64(std::string& out, double v);
void write_u64(std::string& out, std::uint64_t v);
void write_i64(std::string& out, std::int64_t v);
inline void write_bool(std::string& out, bool b) { out.append(b ? "true" : "false"); }
inline void write_null(std::string& out) { out.append("null"); }

// Formats into `buf` (at least 64 bytes) and returns the length; used by the writers above.
std::size_t format_f32(char* buf, float v);
std::size_t format_f64(char* buf, double v);

// A float as it is named in error messages: shortest digits in plain decimal, never with an exponent,
// with ".0" when there is no point (1e39 becomes 1000000000000000000000000000000000000000.0).
std::string float_for_message(double v);

}  // namespace corlith::json
