// Exported files as a photographer's metadata tool reads them: exiftool, run on files exported
// from sources that carry a camera's EXIF (stored turned, with a wide-gamut profile on some).
// Where exiftool is missing the test is skipped, unless VELQUIN_REQUIRE_EXIFTOOL=1 or CI says it
// must run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/json/reader.hpp"
#include "domain/json/value.hpp"
#include "export/export_adapter.hpp"
#include "image_fixtures.hpp"
#include "temp_folder.hpp"

extern char** environ;

namespace corlith::adapters {
namespace {

namespace fs = std::filesystem;
namespace fx = velquin::fixtures;
using ports::ExportFormat;

bool exiftool_required() {
    const char* flag = std::getenv("VELQUIN_REQUIRE_EXIFTOOL");
    const char* ci = std::getenv("CI");
    return (flag != nullptr && std::string(flag) == "1") || (ci != nullptr && std::string(ci) == "true");
}

struct Run {
    bool started = false;
    int status = -1;
    std::string out;
};

// Runs a program from its argument vector (no shell) and gathers its standard output.
Run run(const std::vector<std::string>& args) {
    Run r;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc == 0) {
        r.started = true;
        char buf[4096];
        for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) != 0;) {
            if (n > 0) r.out.append(buf, static_cast<std::size_t>(n));
            else if (errno != EINTR) break;
        }
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    }
    ::close(pipe_fds[0]);
    return r;
}

// exiftool's tags of each file, in order (-n: numbers as stored, so Orientation is 1, not its
// name); nothing when exiftool cannot be started.
std::optional<std::vector<json::Object>> exiftool_tags(const std::vector<fs::path>& files) {
    std::vector<std::string> args = {"exiftool", "-j", "-n", "--"};
    for (const fs::path& f : files) args.push_back(f.native());
    const Run r = run(args);
    if (!r.started || r.status == 127) return std::nullopt;
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<json::Object> out(files.size());
    auto parsed = json::parse(r.out);
    EXPECT_TRUE(parsed) << r.out;
    const json::Array* list = parsed ? parsed->if_array() : nullptr;
    EXPECT_TRUE(list != nullptr && list->size() == files.size()) << r.out;
    for (std::size_t i = 0; list != nullptr && i < std::min(list->size(), files.size()); ++i) {
        if (const json::Object* tags = (*list)[i].if_object()) out[i] = *tags;
    }
    return out;
}

std::string text(const json::Object& tags, const std::string& name) {
    const auto it = tags.find(name);
    if (it == tags.end()) return "<missing>";
    if (const std::string* s = it->second.if_string()) return *s;
    return json::to_text(it->second);
}

const char* format_name(ExportFormat f) {
    return f == ExportFormat::Jpeg ? "JPEG" : f == ExportFormat::Png ? "PNG" : f == ExportFormat::Tiff ? "TIFF" : "WebP";
}

class ExportedFilesInExiftool : public testing::TempFolder {};

TEST_F(ExportedFilesInExiftool, KeepTheCameraUprightAndSaySrgb) {
    fx::CameraExif camera;
    camera.orientation = 6;  // stored turned: the export's pixels are upright
    camera.maker_note_bytes = 300;
    const struct Case {
        const char* source;  // the source's kind by its extension
        bool display_p3;     // the source carries a Display P3 profile
        ExportFormat format;
        bool exif;  // the format carries the source's EXIF (PNG says sRGB with its chunk alone)
        bool strips = false;  // handed to the encoder strip by strip, as the batch does
    } cases[] = {
        {"camera.jpg", true, ExportFormat::Jpeg, true},
        {"camera.png", false, ExportFormat::Tiff, true},
        {"camera.tif", true, ExportFormat::Webp, true},
        {"camera.webp", true, ExportFormat::Png, false},
        {"camera.tif", false, ExportFormat::Jpeg, true},
        {"camera.jpg", true, ExportFormat::Tiff, true, true},
        {"camera.png", false, ExportFormat::Png, false, true},
    };
    const ExportAdapter adapter;
    const fx::Rgba8 upright = fx::block_picture();
    std::vector<fs::path> files;
    for (const Case& c : cases) {
        const fs::path folder = dir_ / std::to_string(files.size());
        fs::create_directories(folder);
        fx::Tagged tags;
        tags.exif = camera;
        if (c.display_p3) tags.icc = fx::display_p3_profile();
        const fs::path source = folder / c.source;
        ASSERT_TRUE(fx::write_tagged(source, upright, tags));
        ports::ExportOptions options;
        options.filename_template = "out";
        options.format = c.format;
        options.quality = 90;
        const ports::Rgba8Image image{upright.rgba, upright.width, upright.height};
        std::expected<ports::ExportOutcome, ports::ExportError> written;
        if (c.strips) {
            auto writer = adapter.begin_strips(image.width, image.height, options);
            ASSERT_TRUE(writer);
            const std::size_t stride = std::size_t{image.width} * 4;
            for (std::uint32_t y = 0, rows = writer->strip_rows(); y < image.height; y += rows) {
                const std::uint32_t n = std::min(rows, image.height - y);
                writer->add_strip(y, n, std::span(image.pixels).subspan(y * stride, n * stride));
            }
            written = writer->write(1, source, folder / "out");
        } else {
            written = adapter.write_rgba8_image(1, image, source, folder / "out", options);
        }
        ASSERT_TRUE(written) << written.error().display();
        files.push_back(written->path);
    }
    // One run for every file: exiftool's start-up is most of its time.
    const auto read = exiftool_tags(files);
    if (!read) {
        if (exiftool_required()) FAIL() << "exiftool is required here and could not be run";
        GTEST_SKIP() << "exiftool is not installed";
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.source) + " to " + format_name(c.format) + (c.strips ? " in strips" : ""));
        const json::Object& got = (*read)[i];
        EXPECT_EQ(got.count("Warning"), 0u) << text(got, "Warning");
        EXPECT_EQ(got.count("Error"), 0u) << text(got, "Error");
        EXPECT_EQ(text(got, "ImageWidth"), std::to_string(upright.width));
        EXPECT_EQ(text(got, "ImageHeight"), std::to_string(upright.height));
        if (c.exif) {
            EXPECT_EQ(text(got, "Make"), camera.make);
            EXPECT_EQ(text(got, "Model"), camera.model);
            EXPECT_EQ(text(got, "DateTimeOriginal"), camera.date_time);
            EXPECT_EQ(text(got, "Artist"), camera.artist);
            EXPECT_EQ(text(got, "Copyright"), camera.copyright);
            EXPECT_EQ(text(got, "Orientation"), "1");
            EXPECT_EQ(text(got, "ISO"), std::to_string(camera.iso));
            EXPECT_EQ(text(got, "ExifImageWidth"), std::to_string(upright.width));
            EXPECT_EQ(text(got, "ExifImageHeight"), std::to_string(upright.height));
            // The profile written is sRGB, whatever the source's was.
            EXPECT_NE(text(got, "ProfileDescription").find("sRGB"), std::string::npos) << text(got, "ProfileDescription");
            EXPECT_EQ(text(got, "ColorSpaceData"), "RGB ");
            EXPECT_EQ(text(got, "ColorSpace"), "1");  // EXIF: sRGB
        } else {
            EXPECT_EQ(text(got, "SRGBRendering"), "0");  // perceptual
            EXPECT_EQ(got.count("ProfileDescription"), 0u) << text(got, "ProfileDescription");
            EXPECT_EQ(got.count("Orientation"), 0u) << text(got, "Orientation");
        }
    }
}

}  // namespace
}  // namespace corlith::adapters
