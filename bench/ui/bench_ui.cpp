// EditorState's work on what the core sends, side by side with a bound measured in the same run:
// - a 1920 x 1280 preview's RGBA8 bytes made into a paintable image, as the state does after each
//   fetch (an image reading them in place), and the viewport's scaling of them into a fitted frame,
//   each against one memcpy of the same bytes into a buffer of the same size;
// - 10,000 catalog entries read into the state's records from the text the core writes (as the
//   state gets it: a Qt text, turned to UTF-8 for the reader), against the core JSON module's parse
//   of the same text into a tree.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "domain/json/reader.hpp"
#include "models/ui_records.hpp"
#include "ratio_report.hpp"
#include "services/editor_state.hpp"
#include "ui/develop/picture_scaler.hpp"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1280;

const QByteArray& previewBytes() {
    static const QByteArray bytes = [] {
        QByteArray b(qsizetype(kWidth) * kHeight * 4, Qt::Uninitialized);
        std::mt19937 rng(7);
        for (qsizetype i = 0; i < b.size(); i += 4) {
            const std::uint32_t v = rng();
            b[i] = char(v);
            b[i + 1] = char(v >> 8);
            b[i + 2] = char(v >> 16);
            b[i + 3] = char(255);  // previews are opaque
        }
        return b;
    }();
    return bytes;
}

// The state's part: the fetched bytes made into an image that reads them in place.
void BM_preview_image(benchmark::State& state) {
    const auto bytes = std::make_shared<const QByteArray>(previewBytes());
    std::vector<char> copy(static_cast<std::size_t>(bytes->size()));
    velquin_bench::paired(
        state, "image",
        [&] {
            QImage img = corlith::services::ImageState::decodePreviewPixels(bytes, kWidth, kHeight);
            benchmark::DoNotOptimize(img.constBits());
        },
        "memcpy",
        [&] {
            std::memcpy(copy.data(), bytes->constData(), copy.size());
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        });
    state.counters["MB"] = double(bytes->size()) / 1e6;
}

// Where the conversion went: the viewport's scaling of those bytes, fitted into a 1600 x 1080
// viewport, on this thread alone.
void BM_preview_scaled(benchmark::State& state) {
    const auto bytes = std::make_shared<const QByteArray>(previewBytes());
    const QImage image = corlith::services::ImageState::decodePreviewPixels(bytes, kWidth, kHeight);
    const corlith::ui::PictureScaler scaler(image, QRectF(0, 0, kWidth, kHeight), QRectF(1, 6.67, 1598, 1065.33),
                                           QRect(1, 1, 1598, 1078));
    const QRect covered = scaler.covered();
    QImage frame(covered.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<char> copy(static_cast<std::size_t>(bytes->size()));
    velquin_bench::paired(
        state, "scaled",
        [&] {
            scaler.scaleRows(covered.top(), covered.bottom() + 1, frame.bits(), frame.bytesPerLine());
            benchmark::DoNotOptimize(frame.constBits());
            benchmark::ClobberMemory();
        },
        "memcpy",
        [&] {
            std::memcpy(copy.data(), bytes->constData(), copy.size());
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        });
}

// 10,000 entries with every member the core writes, paths of about 50 characters.
const QString& catalogText() {
    static const QString text = [] {
        std::string s = "[";
        char buf[1024];
        for (int i = 0; i < 10000; ++i) {
            if (i) s += ',';
            const int n = std::snprintf(
                buf, sizeof buf,
                R"({"image_id":%d,"file_path":"/home/photographer/Pictures/2024/05/17/IMG_%05d.CR3","file_name":"IMG_%05d.CR3",)"
                R"("file_size":%d,"metadata":{"file_path":"/home/photographer/Pictures/2024/05/17/IMG_%05d.CR3","file_name":"IMG_%05d.CR3",)"
                R"("width":6000,"height":4000,"camera_make":"Velquin Test","camera_model":"Cam One","lens_make":"Optika",)"
                R"("lens_model":"50mm F1.8","iso":400,"aperture":2.8,"shutter_speed":"1/250","focal_length":50.0,)"
                R"("date_taken":"2024-05-17T14:30:05","gps_latitude":51.5,"gps_longitude":-0.1275,"color_space":"sRGB",)"
                R"("bits_per_sample":14,"working_space":null},"rating":%d,"color_label":null,"flag":null,)"
                R"("last_modified":1715956205,"imported_at":1716000000,"capture_time":%d,"capture_time_fallback":false})",
                i + 1, i, i, 25000000 + i, i, i, i % 6, 1715956205 + i);
            s.append(buf, static_cast<std::size_t>(n));
        }
        s += "]";
        return QString::fromStdString(s);
    }();
    return text;
}

void BM_catalog_entries(benchmark::State& state) {
    const QString& text = catalogText();
    const QByteArray utf8 = text.toUtf8();
    velquin_bench::paired(
        state, "state",
        [&] {
            const QByteArray bytes = text.toUtf8();
            auto entries = corlith::models::readCatalogEntries(std::string_view(bytes.constData(), std::size_t(bytes.size())));
            if (!entries || entries->size() != 10000) state.SkipWithError("the entries were not read");
            benchmark::DoNotOptimize(entries);
        },
        "parse",
        [&] {
            auto tree = corlith::json::parse(std::string_view(utf8.constData(), std::size_t(utf8.size())));
            if (!tree) state.SkipWithError(tree.error().c_str());
            benchmark::DoNotOptimize(tree);
        });
    state.counters["MB"] = double(utf8.size()) / 1e6;
}

// The reader alone, from UTF-8.
void BM_catalog_reader(benchmark::State& state) {
    const QByteArray utf8 = catalogText().toUtf8();
    const std::string_view view(utf8.constData(), std::size_t(utf8.size()));
    velquin_bench::paired(
        state, "reader",
        [&] {
            auto entries = corlith::models::readCatalogEntries(view);
            benchmark::DoNotOptimize(entries);
        },
        "parse",
        [&] {
            auto tree = corlith::json::parse(view);
            benchmark::DoNotOptimize(tree);
        });
}

BENCHMARK(BM_preview_image)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_preview_scaled)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_catalog_entries)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_catalog_reader)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3)->MinTime(1.0)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::printf("preview: %d x %d (%lld bytes); catalog text: %lld characters\n", kWidth, kHeight,
                static_cast<long long>(previewBytes().size()), static_cast<long long>(catalogText().size()));
    return velquin_bench::run(argc, argv,
                              {
                                  {"preview to a paintable image / one memcpy (goal <= 3)", "BM_preview_image:ratio", "", 3.0},
                                  {"the viewport's scaling of it to a fitted frame, one thread / one memcpy",
                                   "BM_preview_scaled:ratio", "", 0},
                                  {"10,000 catalog entries into the state / JSON parse (goal <= 1.5)",
                                   "BM_catalog_entries:ratio", "", 1.5},
                                  {"the entry reader alone, from UTF-8 / JSON parse", "BM_catalog_reader:ratio", "", 0},
                              });
}
