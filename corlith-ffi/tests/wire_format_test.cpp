// The byte format: what the strict reader accepts and refuses, the exact bytes of replies and of
// every record, and the call-buffer allocator.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>

#include "bridge/bridge_call_format.hpp"
#include "bridge/call_buffer_reader.hpp"
#include "bridge/reply_writer.hpp"

namespace {

using namespace corlith::bridge;
using B = std::vector<std::uint8_t>;

B bytes_of(const ReplyEnvelope& e) { return B(e.data(), e.data() + e.size()); }

// A call buffer from the core's allocator holding exactly `data`.
struct Buffer {
    std::uint8_t* p;
    std::int32_t n;
    explicit Buffer(const B& data, std::int32_t slack = 0) : n(static_cast<std::int32_t>(data.size()) + slack) {
        p = call_buffer_new(n);
        if (!data.empty()) std::memcpy(p, data.data(), data.size());
    }
};

template <class T>
std::expected<T, ReadError> read_one(const B& data) {
    Buffer buf(data);
    CallBufferReader r(buf.p, buf.n, buf.n);
    auto v = r.read<T>();
    if (!v) return v;
    if (auto end = r.end_check(); !end) return std::unexpected(end.error());
    return v;
}

TEST(CallBufferReader, ReadsEachWireTypeAsTheUiWritesIt) {
    EXPECT_EQ(read_one<std::string>({0, 0, 0, 0}), std::string());
    EXPECT_EQ(read_one<std::optional<std::string>>({0}).value(), std::nullopt);
    EXPECT_EQ(read_one<std::optional<std::string>>({1, 0, 0, 0, 0}).value(), std::optional<std::string>(""));
    // Any byte but 0 is true or present.
    EXPECT_EQ(read_one<bool>({2}), true);
    EXPECT_EQ(read_one<bool>({0}), false);
    EXPECT_EQ(read_one<std::optional<std::uint64_t>>({2, 1, 0, 0, 0, 0, 0, 0, 0}).value(), std::optional<std::uint64_t>(1));
    EXPECT_EQ(read_one<std::int32_t>({0xFF, 0xFF, 0xFF, 0xFF}), -1);
    EXPECT_EQ(read_one<std::uint32_t>({3, 0, 0, 0}), 3u);
    EXPECT_EQ(read_one<std::uint64_t>({8, 7, 6, 5, 4, 3, 2, 1}), 0x0102030405060708ull);
    EXPECT_EQ(read_one<std::string>({2, 0, 0, 0, 0xC3, 0xA9}), std::string("\xC3\xA9"));
    EXPECT_EQ((read_one<std::vector<std::uint64_t>>({2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0})),
              (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(read_one<Bytes>({3, 0, 0, 0, 9, 8, 7}), Bytes(B{9, 8, 7}));
}

template <class T>
std::string error_of(const B& data) {
    auto v = read_one<T>(data);
    return v ? std::string("read") : v.error().display();
}

TEST(CallBufferReader, RefusesEveryMalformedValueWithItsReason) {
    struct Case {
        const char* what;
        B data;
        std::string (*read)(const B&);
        const char* text;
    };
    const Case cases[] = {
        {"text holding FF", {1, 0, 0, 0, 0xFF}, &error_of<std::string>, "invalid UTF-8 in the text at position 4"},
        {"list count -1", {0xFF, 0xFF, 0xFF, 0xFF}, &error_of<std::vector<std::uint64_t>>,
         "negative count -1 at position 0"},
        {"text count -1", {0xFF, 0xFF, 0xFF, 0xFF}, &error_of<std::string>, "negative count -1 at position 0"},
        {"uint64 across the end", {1, 2, 3, 4, 5, 6, 7}, &error_of<std::uint64_t>,
         "end of data: 8 bytes wanted at position 0, buffer length 7"},
        {"text count beyond the bytes", {9, 0, 0, 0, 'a'}, &error_of<std::string>,
         "end of data: 9 bytes wanted at position 4, buffer length 5"},
        {"option present, value missing", {1}, &error_of<std::optional<std::string>>,
         "end of data: 4 bytes wanted at position 1, buffer length 1"},
        {"empty buffer, one byte wanted", {}, &error_of<bool>,
         "end of data: 1 byte wanted at position 0, buffer length 0"},
        {"spare byte 0 after the value", {0, 0, 0, 0, 0}, &error_of<std::string>,
         "call buffer not read to its end: position 4, data length 5"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.read(c.data), c.text) << c.what;
}

TEST(CallBufferReader, ACountTheRemainingBytesCannotHoldFailsBeforeAnyItemIsKept) {
    // 2^31 - 1 items of eight bytes announced in a buffer of twelve: refused as a short read.
    B data{0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0, 0, 0, 0, 0};
    auto v = read_one<std::vector<std::uint64_t>>(data);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().kind, ReadError::Kind::EndOfData);
    EXPECT_EQ(v.error().wanted, std::int64_t{0x7FFFFFFF} * 8);
}

// Reads the values in turn: the first failure's text, or "read".
template <class... T>
std::string reads_of(CallBufferReader& r) {
    std::string failure;
    auto one = [&]<class U>() {
        if (!failure.empty()) return;
        if (auto v = r.read<U>(); !v) failure = v.error().display();
    };
    (one.template operator()<T>(), ...);
    return failure.empty() ? "read" : failure;
}

TEST(CallBufferReader, ACountOneMoreThanTheBytesLeftIsRefused) {
    // The block holds a byte beyond the buffer length, so a reader that took one byte too many would
    // read it instead of failing; the count is checked against the buffer length alone.
    struct Case {
        const char* what;
        B data;
        std::string (*read)(CallBufferReader&);
        const char* text;
    };
    const Case cases[] = {
        {"text of 3 with 2 left", {3, 0, 0, 0, 'a', 'b'}, &reads_of<std::string>,
         "end of data: 3 bytes wanted at position 4, buffer length 6"},
        {"bytes of 3 with 2 left", {3, 0, 0, 0, 9, 8}, &reads_of<Bytes>,
         "end of data: 3 bytes wanted at position 4, buffer length 6"},
        {"text of 1 with none left", {1, 0, 0, 0}, &reads_of<std::string>,
         "end of data: 1 byte wanted at position 4, buffer length 4"},
        {"byte list of 3 with 2 left after a text", {1, 0, 0, 0, 'x', 3, 0, 0, 0, 1, 2},
         &reads_of<std::string, std::vector<std::uint8_t>>, "end of data: 3 bytes wanted at position 9, buffer length 11"},
    };
    for (const Case& c : cases) {
        const auto n = static_cast<std::int32_t>(c.data.size());
        std::uint8_t* p = call_buffer_new(n + 1);
        std::memcpy(p, c.data.data(), c.data.size());
        p[n] = 'z';
        CallBufferReader r(p, n, n);
        EXPECT_EQ(c.read(r), c.text) << c.what;
        EXPECT_FALSE(r.holds_buffer()) << c.what;
    }
}

TEST(CallBufferReader, ReadsAreBoundedByTheBufferLengthAndTheEndCheckByTheDataLength) {
    // A uint64 written into the part beyond the data length reads, and then the end check fails.
    Buffer buf({1, 0, 0, 0, 0, 0, 0, 0});
    CallBufferReader r(buf.p, buf.n, 4);
    EXPECT_EQ(r.read<std::uint64_t>(), 1u);
    auto end = r.end_check();
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().display(), "call buffer not read to its end: position 8, data length 4");

    // A negative data length never equals a position.
    Buffer none({});
    CallBufferReader empty(none.p, none.n, -1);
    EXPECT_FALSE(empty.end_check());
}

TEST(CallBufferReader, FreesTheBufferAtTheEndCheckOrTheFirstFailedRead) {
    // Leak and double-free checks come from the sanitizer build; here the ownership is visible.
    Buffer a({0});
    CallBufferReader ok(a.p, a.n, a.n);
    EXPECT_TRUE(ok.read<bool>());
    EXPECT_TRUE(ok.end_check());
    EXPECT_FALSE(ok.holds_buffer());

    Buffer b({1, 0, 0, 0, 0xFF, 0});
    CallBufferReader bad(b.p, b.n, b.n);
    EXPECT_FALSE(bad.read<std::string>());
    EXPECT_FALSE(bad.holds_buffer());
    EXPECT_FALSE(bad.read<bool>());  // nothing more is read from freed memory
}

TEST(CallBufferReader, TakesWellFormedUtf8TextsOnly) {
    struct Case {
        const char* bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii, longer than eight bytes", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // é € 😀
        {"\xF4\x8F\xBF\xBF", true},                        // U+10FFFF
        {"\xC0\x80", false},                               // overlong NUL
        {"\xE0\x80\xAF", false},                           // overlong
        {"\xED\xA0\x80", false},                           // surrogate
        {"\xF4\x90\x80\x80", false},                       // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"ab\xE2\x82", false},                             // cut off
        {"\x80", false},                                   // stray continuation
        {"twelve bytes\xFF", false},                       // after the eight-byte fast path
    };
    for (const Case& c : cases) {
        const std::string_view t(c.bytes);
        B data(4);
        const auto n = static_cast<std::uint32_t>(t.size());
        for (int i = 0; i < 4; ++i) data[i] = static_cast<std::uint8_t>(n >> (8 * i));
        data.insert(data.end(), t.begin(), t.end());
        auto v = read_one<std::string>(data);
        EXPECT_EQ(v.has_value(), c.valid) << c.bytes;
        if (!v) {
            EXPECT_EQ(v.error().display(), "invalid UTF-8 in the text at position 4");
        } else {
            EXPECT_EQ(*v, t);
        }
    }
}

TEST(ReplyWriter, WritesTheSpecifiedEnvelopes) {
    EXPECT_EQ(bytes_of(unit_reply()), (B{0}));
    EXPECT_EQ(bytes_of(text_reply(ReplyCode::Error, "x")), (B{1, 1, 0, 0, 0, 0x78}));
    EXPECT_EQ(bytes_of(text_reply(ReplyCode::Panic, "x")), (B{3, 1, 0, 0, 0, 0x78}));
    EXPECT_EQ(bytes_of(reply(ReplyCode::Success, true)), (B{0, 1}));
    EXPECT_EQ(bytes_of(reply(ReplyCode::Success, std::uint32_t{3})), (B{0, 3, 0, 0, 0}));
    EXPECT_EQ(bytes_of(reply(ReplyCode::Success, std::optional<JobStateDto>{})), (B{0, 0}));
    EXPECT_EQ(bytes_of(reply(ReplyCode::Success, std::optional<PreviewRgba>{})), (B{0, 0}));
    EXPECT_EQ(bytes_of(reply(ReplyCode::Success, std::vector<ImportVolumeDto>{})), (B{0, 0, 0, 0, 0}));
    EXPECT_EQ(bytes_of(reply(ReplyCode::Success, std::uint64_t{0xFFFFFFFFFFFFFFFF})),
              (B{0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Option of text and option of bytes are the same bytes.
    EXPECT_EQ(bytes_of(reply(ReplyCode::Success, std::optional<std::string>("ab"))),
              bytes_of(reply(ReplyCode::Success, std::optional<Bytes>(Bytes(B{'a', 'b'})))));
}

TEST(ReplyWriter, AnErrorOrPanicTextThatIsNotUtf8IsSentRepaired) {
    EXPECT_EQ(bytes_of(text_reply(ReplyCode::Panic, "\xFF")), (B{3, 3, 0, 0, 0, 0xEF, 0xBF, 0xBD}));
}

TEST(ReplyWriter, SizesTheReplyExactlySoNothingIsTrimmedOrMoved) {
    JobStateDto job{7, "export", "running", 1, 2, 0.5f, "half", 1, false, {{"a", "b"}}};
    ReplyWriter w(1 + wire_size(job));
    w.write_code(ReplyCode::Success);
    w.write(job);
    EXPECT_EQ(w.size(), w.capacity());
    // Piece by piece it grows, and finish() trims to the length.
    ReplyWriter g(1);
    g.write_code(ReplyCode::Success);
    g.write_text("a longer text than the first capacity");
    g.write(std::uint8_t{9});
    ReplyEnvelope e = std::move(g).finish();
    EXPECT_EQ(e.size(), 1u + 4 + 37 + 1);
    EXPECT_EQ(e.data()[e.size() - 1], 9);
}

// The records, byte for byte.
TEST(WireRecords, EachRecordIsItsFieldsInOrder) {
    PreviewRgba p{2, 1, Bytes(B{1, 2, 3, 4, 5, 6, 7, 8})};
    EXPECT_EQ(bytes_of(reply(ReplyCode::Success, std::optional<PreviewRgba>(p))),
              (B{0, 1, 2, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));

    JobStateDto bare{1, "import", "queued", 0, 0, 0.0f, std::nullopt, 2, true, {}};
    const B job = bytes_of(reply(ReplyCode::Success, std::optional<JobStateDto>(bare)));
    const B job_expected{0, 1,
                         1, 0, 0, 0, 0, 0, 0, 0,                          // job_id
                         6, 0, 0, 0, 'i', 'm', 'p', 'o', 'r', 't',        // kind
                         6, 0, 0, 0, 'q', 'u', 'e', 'u', 'e', 'd',        // state
                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // completed, total
                         0, 0, 0, 0,                                      // progress
                         0,                                               // message absent
                         2, 0, 0, 0,                                      // attempts
                         1,                                               // retryable
                         0, 0, 0, 0};                                     // no item errors
    EXPECT_EQ(job, job_expected);

    JobStateDto full{2, "k", "s", 3, 4, 0.75f, std::string("m"), 5, false, {{"i", "e"}, {"j", "f"}}};
    B tail(bytes_of(reply(ReplyCode::Success, full)));
    const B full_tail{0x00, 0x00, 0x40, 0x3F,  // 0.75f
                      1, 1, 0, 0, 0, 'm', 5, 0, 0, 0, 0, 2, 0, 0, 0,
                      1, 0, 0, 0, 'i', 1, 0, 0, 0, 'e', 1, 0, 0, 0, 'j', 1, 0, 0, 0, 'f'};
    EXPECT_EQ(B(tail.end() - static_cast<std::ptrdiff_t>(full_tail.size()), tail.end()), full_tail);

    PaletteColorDto c{0x10, 0x20, 0x30, "#102030", 0.5};
    EXPECT_EQ(bytes_of(reply(ReplyCode::Success, std::vector<PaletteColorDto>{c})),
              (B{0, 1, 0, 0, 0, 0x10, 0x20, 0x30, 7, 0, 0, 0, '#', '1', '0', '2', '0', '3', '0',
                 0, 0, 0, 0, 0, 0, 0xE0, 0x3F}));

    AiMaskDto m{"mask_1", "Sky", 2, 1, Bytes(B{0, 255}), true};
    EXPECT_EQ(bytes_of(reply(ReplyCode::Success, m)),
              (B{0, 6, 0, 0, 0, 'm', 'a', 's', 'k', '_', '1', 3, 0, 0, 0, 'S', 'k', 'y', 2, 0, 0, 0, 1, 0, 0, 0,
                 2, 0, 0, 0, 0, 255, 1}));

    ImportSummaryDto s{1, 2, 3, true, 4, true};
    EXPECT_EQ(bytes_of(reply(ReplyCode::Success, s)),
              (B{0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1,
                 4, 0, 0, 0, 0, 0, 0, 0, 1}));

    ImportVolumeDto v{"/media/card", "CARD", true};
    EXPECT_EQ(bytes_of(reply(ReplyCode::Success, std::vector<ImportVolumeDto>{v})),
              (B{0, 1, 0, 0, 0, 11, 0, 0, 0, '/', 'm', 'e', 'd', 'i', 'a', '/', 'c', 'a', 'r', 'd', 4, 0, 0, 0,
                 'C', 'A', 'R', 'D', 1}));
}

TEST(WireRecords, ReadBackAsWritten) {
    JobStateDto job{9, "export", "failed", 5, 10, 0.5f, std::string("disk full"), 3, true, {{"img_1", "gone"}}};
    std::vector<JobStateDto> jobs{job, JobStateDto{}};
    ReplyEnvelope e = reply(ReplyCode::Success, jobs);
    WireReader r(e.data() + 1, static_cast<std::int64_t>(e.size()) - 1);
    EXPECT_EQ(r.read<std::vector<JobStateDto>>(), jobs);
    EXPECT_EQ(r.remaining(), 0);
}

TEST(WireRecords, AListTooLongForAnInt32CountCannotBeWritten) {
    // The count check comes before any byte is written; no real list is needed to reach it.
    EXPECT_THROW(format::checked_count(std::size_t{std::numeric_limits<std::int32_t>::max()} + 1),
                 std::length_error);
    EXPECT_NO_THROW(format::checked_count(std::size_t{std::numeric_limits<std::int32_t>::max()}));
}

TEST(CallBufferAllocator, BlocksAreZeroFilledAndKeepTheirContentWhenResized) {
    std::uint8_t* p = call_buffer_new(8);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], 0);
    std::memcpy(p, "abcdefgh", 8);
    p = call_buffer_resize(p, 8, 64);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, "abcdefgh", 8), 0);
    for (int i = 8; i < 64; ++i) EXPECT_EQ(p[i], 0) << i;
    p = call_buffer_resize(p, 64, 3);
    EXPECT_EQ(std::memcmp(p, "abc", 3), 0);
    call_buffer_free(p);

    std::uint8_t* empty = call_buffer_new(0);
    EXPECT_NE(empty, nullptr);
    call_buffer_free(empty);
    EXPECT_EQ(call_buffer_new(-1), nullptr);
    std::uint8_t* kept = call_buffer_new(4);
    EXPECT_EQ(call_buffer_resize(kept, 4, -5), nullptr);  // refused; the old block stays
    call_buffer_free(kept);
}

}  // namespace

// Large replies reuse the buffers of released ones of the same size: each reply still holds exactly
// its own bytes, whatever was in the buffer before and whichever replies are alive beside it.
TEST(ReplyWriter, LargeRepliesKeepTheirOwnBytesWhenBuffersAreReused) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    auto frame = [](std::size_t size, std::uint8_t seed) {
        B b(size);
        for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
        return b;
    };
    auto send = [](const B& b) { return reply(ReplyCode::Success, Bytes(b)); };
    auto expected = [](const B& b) {
        B e{0};
        const auto n = static_cast<std::uint32_t>(b.size());
        for (int k = 0; k < 4; ++k) e.push_back(static_cast<std::uint8_t>(n >> (8 * k)));
        e.insert(e.end(), b.begin(), b.end());
        return e;
    };
    // Sizes around the point where buffers start to be kept, two alive at once, more sizes than
    // buffers are kept, and one size again after the others.
    const std::size_t sizes[] = {kMiB, kMiB - 1, 3 * kMiB, kMiB, 3 * kMiB + 5, 10 * kMiB, kMiB, 2 * kMiB,
                                 5 * kMiB, 7 * kMiB, 3 * kMiB, kMiB};
    std::optional<ReplyEnvelope> held;
    B heldBytes;
    std::uint8_t seed = 1;
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const B b = frame(size, seed++);
        ReplyEnvelope e = send(b);
        EXPECT_EQ(bytes_of(e), expected(b));
        if (held) {
            EXPECT_EQ(bytes_of(*held), heldBytes);
        }
        // Every other reply stays alive while the next is written; the rest go back at once.
        if (seed % 2 == 0) {
            held.emplace(std::move(e));
            heldBytes = expected(b);
        } else {
            held.reset();
        }
    }
}
