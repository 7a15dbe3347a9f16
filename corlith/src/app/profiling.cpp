/*
 * Turns the profiling options of the command line into a timed sequence of image opens and closes.
 * readProfilingOptions collects the raw values, profilingImages resolves them to a list of paths,
 * and runProfiling walks that list once per cycle, awaiting each open before it goes on. Each step
 * is reported to the debug log, and to the marker file when one is named. Bad numbers fall back to
 * defaults and a folder that cannot be listed gives an empty run; a failed open ends the run.
 */
#include "app/profiling.hpp"

#include <QFile>

#include <charconv>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "async/delay.hpp"
#include "debug/debug_console.hpp"

namespace corlith::app {

namespace {

// Entries must be lower case and keep their dot: isSupportedImage compares them with the end of a
// lower-cased path.
const char* const kExtensions[] = {".cr2", ".cr3", ".nef", ".arw", ".dng", ".orf", ".rw2", ".pef",
                                   ".raf", ".srw", ".jpg", ".jpeg", ".png", ".tif", ".tiff"};

std::optional<std::int64_t> parseInteger(const QString& text) {
    const std::string s = text.toStdString();
    std::size_t i = 0;
    bool negative = false;
    // The sign is taken off by hand because from_chars reads into an unsigned number here; "-0x10"
    // becomes negative, base 16, digits "10", so -16.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int base = 10;
    // A bare "0x" has no digit after the prefix, so it stays decimal, stops at the x and is
    // refused below.
    if (s.size() - i > 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == s.size() || s[i] == '+' || s[i] == '-') return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), magnitude, base);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
    // The negative range reaches one further than the positive: 9223372036854775808 is accepted
    // only with a minus sign.
    if (!negative && magnitude > kMax) return std::nullopt;
    if (negative && magnitude > kMax + 1) return std::nullopt;
    // Subtracting in unsigned arithmetic wraps instead of overflowing, so the lowest int64 value
    // comes out right as well.
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// Fills up with leading zeros to `width` and never cuts: 7 at width 3 gives "007".
void pad(std::string& out, long v, int width) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    for (int n = static_cast<int>(end - buf); n < width; ++n) out.push_back('0');
    out.append(buf, end);
}

// Appends one line; a file that cannot be written is passed over.
void mark(const std::optional<QString>& marker, const QString& step) {
    if (!marker) return;
    // Opened and closed for each step, so the lines already written survive if a later step brings
    // the process down.
    QFile file(*marker);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    const QString line = markerTimestamp(std::chrono::system_clock::now()) + QLatin1Char(' ') + step + QLatin1Char('\n');
    file.write(line.toUtf8());
}

}  // namespace

std::optional<QString> argAfter(const QStringList& args, const QString& name) {
    const qsizetype at = args.indexOf(name);
    if (at < 0 || at + 1 >= args.size()) return std::nullopt;
    return args[at + 1];
}

std::int64_t intArg(const QStringList& args, const QString& name, std::int64_t fallback) {
    // An absent option becomes an empty string, which parseInteger refuses, so both cases end at
    // the fallback.
    return parseInteger(argAfter(args, name).value_or(QString())).value_or(fallback);
}

bool isSupportedImage(const QString& path) {
    const QString lower = path.toLower();
    for (const char* e : kExtensions)
        if (lower.endsWith(QLatin1String(e))) return true;
    return false;
}

ProfilingOptions readProfilingOptions(const QStringList& args) {
    ProfilingOptions o;
    o.open = argAfter(args, QStringLiteral("--profile-open"));
    o.folder = argAfter(args, QStringLiteral("--profile-folder"));
    o.openDelayMs = intArg(args, QStringLiteral("--profile-open-delay"), 0);
    o.closeAfterMs = intArg(args, QStringLiteral("--profile-close-after"), 0);
    o.repeat = intArg(args, QStringLiteral("--profile-repeat"), 1);
    o.marker = argAfter(args, QStringLiteral("--profile-marker"));
    return o;
}

QString markerTimestamp(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(us / 1000000);
    long fraction = static_cast<long>(us % 1000000);
    // Division truncates towards zero, so a time before 1970 leaves a negative remainder: -1 µs
    // becomes second -1 with fraction 999999.
    if (fraction < 0) {
        fraction += 1000000;
        --seconds;
    }
    std::tm local{};
    localtime_r(&seconds, &local);
    std::string out;
    pad(out, local.tm_year + 1900L, 4);
    out.push_back('-');
    pad(out, local.tm_mon + 1L, 2);
    out.push_back('-');
    pad(out, local.tm_mday, 2);
    out.push_back('T');
    pad(out, local.tm_hour, 2);
    out.push_back(':');
    pad(out, local.tm_min, 2);
    out.push_back(':');
    pad(out, local.tm_sec, 2);
    out.push_back('.');
    pad(out, fraction / 1000, 3);
    // The fraction 45007 gives ".045007", while 45000 stops at ".045".
    if (fraction % 1000 != 0) pad(out, fraction % 1000, 3);
    return QString::fromLatin1(out);
}

QStringList profilingImages(const ProfilingOptions& options) {
    QStringList images;
    // A folder takes precedence: `open` is ignored when both are given.
    if (!options.folder) {
        if (options.open) images << *options.open;
        return images;
    }
    namespace fs = std::filesystem;
    const QString& folder = *options.folder;
    std::error_code ec;
    fs::directory_iterator it(fs::path(QFile::encodeName(folder).toStdString()), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // Kept apart from `ec`, so that an entry whose type cannot be read is skipped without
        // ending the scan.
        std::error_code typeError;
        if (!fs::is_regular_file(it->path(), typeError)) continue;
        const QString name = QFile::decodeName(QByteArray::fromStdString(it->path().filename().string()));
        const QString path = folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
        if (isSupportedImage(path)) images << path;
    }
    if (ec) {
        debugLog(QStringLiteral("[profile] folder scan failed: cannot list ") + folder + QStringLiteral(": ") +
                 QString::fromLocal8Bit(ec.message().c_str()));
        // A scan that broke off halfway gives no images at all, not a part of the folder.
        images.clear();
    }
    return images;
}

// The options are taken by value because the coroutine outlives the caller's statement; `editor`
// is only referenced and must outlive the run.
async::Future<Outcome<void>> runProfiling(ProfilingOptions options, services::EditorState& editor) {
    // Listed once, before the delay, so files added later are not seen and every cycle opens the
    // same images.
    const QStringList images = profilingImages(options);
    if (options.openDelayMs > 0) co_await async::delay(options.openDelayMs);
    debugLog(QStringLiteral("[profile] ") + QString::number(images.size()) + QStringLiteral(" images to open"));
    for (std::int64_t cycle = 0; cycle < options.repeat; ++cycle) {
        const QString i = QString::number(cycle);
        for (const QString& path : images) {
            debugLog(QStringLiteral("[profile] cycle ") + i + QStringLiteral(" open: ") + path);
            // Written before the open is awaited, so the timestamp is that of the request, not of
            // its completion.
            mark(options.marker, QStringLiteral("open ") + i + QLatin1Char(' ') + path);
            auto opened = co_await editor.image().openImage(path);
            if (!opened) co_return opened;
            // Without a close time the next open follows directly, with the previous image still
            // open.
            if (options.closeAfterMs < 1) continue;
            co_await async::delay(options.closeAfterMs);
            debugLog(QStringLiteral("[profile] cycle ") + i + QStringLiteral(" close: ") + path);
            mark(options.marker, QStringLiteral("close ") + i + QLatin1Char(' ') + path);
            co_await editor.image().closeActiveImage();
        }
    }
    co_return Outcome<void>{};
}

}  // namespace corlith::app
