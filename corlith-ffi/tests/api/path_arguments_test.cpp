// The paths and templates the API takes: an empty one, or one holding U+0000, is refused by every
// function that takes one, before any file is opened (a NUL would otherwise cut the path short);
// and the texts of files that cannot be read say what is wrong with which file.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "api_test_support.hpp"

namespace corlith::api {
namespace {

namespace fs = std::filesystem;
using testing::err;
using testing::id_number;
using testing::InitedApi;
using testing::ok;
using testing::TempFolder;

// `before`, a NUL, then `after`; and the refusal naming the NUL's position.
std::string cut(const std::string& before, const std::string& after) { return before + '\0' + after; }
std::string nul_at(const std::string& before) {
    return " contains a NUL character (U+0000) at position " + std::to_string(before.size());
}

struct Row {
    const char* what;
    std::function<std::string()> run;
    std::string want;
};

void check(const std::vector<Row>& rows) {
    for (const Row& row : rows) EXPECT_EQ(row.run(), row.want) << row.what;
}

std::string profile(const std::string& name_template, const std::string& layers) {
    return R"({"name":"p","format":"Jpeg","quality":90,"filename_template":)" + nlohmann::json(name_template).dump() +
           R"(,"collision_policy":"AutoRename","watermark_layers":[)" + layers + "]}";
}

std::string layer(const std::string& kind, const std::string& path) {
    return R"({"source":{")" + kind + R"(":{"path":)" + nlohmann::json(path).dump() +
           R"(}},"opacity":1,"scale":0.25,"position":"BottomRight","offset":{"x":0,"y":0},"tiling":"Single"})";
}

std::string item(std::uint64_t image_id, const std::string& source) {
    return R"({"image_id":)" + std::to_string(image_id) + R"(,"source":)" + source + R"(,"idempotency_key":"k"})";
}
std::string rendered(const std::string& path) {
    return R"({"Rendered":{"artifact_path":)" + nlohmann::json(path).dump() + R"(,"explanation":{"summary":""}}})";
}
std::string original(const std::string& path) {
    return R"({"Original":{"asset_path":)" + nlohmann::json(path).dump() +
           R"(,"metadata":{"format":"None","content":null},"explanation":{"summary":""}}})";
}
std::string request(const std::vector<std::string>& items) {
    std::string out = R"({"items":[)";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + R"(],"album":"None"})";
}

// Every function that takes a path or a template, on a fresh process: init_editor first, since
// a database path it refuses must leave every cell empty and no file behind.
TEST(ApiPaths, EmptyOrNulPathsAreRefusedBeforeAnyFileIsOpened) {
    CORLITH_REQUIRE_FRESH_CELLS();
    TempFolder data;
    const fs::path root = data.path();
    const std::string db = (root / "data" / "catalog.db").string();

    check({
        {"init_editor empty", [] { return err(init_editor("")); }, "Failed to init catalog: database path is empty"},
        {"init_editor NUL", [&] { return err(init_editor(cut(db, ".old"))); },
         "Failed to init catalog: database path" + nul_at(db)},
    });
    EXPECT_TRUE(testing::cells_are_empty());
    EXPECT_FALSE(fs::exists(db)) << "the shorter path was opened";
    ASSERT_TRUE(init_editor(db)) << "init";

    // An image beside its folder, a card folder with one photo, and a destination named by each.
    const fs::path photos = root / "photos";
    const fs::path image = photos / "a.jpg";
    fs::create_directories(photos);
    ASSERT_TRUE(velquin::fixtures::write_jpeg(image, velquin::fixtures::gradient(48, 32), 90));
    const std::string out = (root / "out").string();  // a folder made by nothing
    const std::string out_file = (root / "out" / "a.jpg").string();
    const std::string any_profile = profile("{image_name}", "");
    const std::uint64_t import_job = ok(create_import_job(0), "import job");
    const std::string tmpl = "{date}/{base_name}.{ext}";
    const std::string img = image.string(), folder = photos.string();
    const std::string wm = (root / "wm.png").string();

    check({
        {"open_image empty", [] { return err(open_image("")); }, "Failed to open image: image path is empty"},
        {"open_image NUL", [&] { return err(open_image(cut(img, ".png"))); }, "Failed to open image: image path" + nul_at(img)},
    });
    // Neither decoded anything: the first image decoded in this process is the next one opened.
    const std::uint64_t opened = id_number(ok(open_image(img), "open"));
    EXPECT_EQ(opened, 1u);

    check({
        {"import_catalog_folder empty", [] { return err(import_catalog_folder("", true)); },
         "Import failed: folder path is empty"},
        {"import_catalog_folder NUL", [&] { return err(import_catalog_folder(cut(folder, "/sub"), true)); },
         "Import failed: folder path" + nul_at(folder)},

        {"export_image empty", [&] { return err(export_image(opened, "", "jpeg", 90)); },
         "Export failed: export destination is empty"},
        {"export_image NUL", [&] { return err(export_image(opened, cut(out_file, ".png"), "jpeg", 90)); },
         "Export failed: export destination" + nul_at(out_file)},

        {"export_batch empty", [&] { return err(export_batch({1}, "", any_profile, std::nullopt)); },
         "Batch export failed: export destination is empty"},
        {"export_batch NUL", [&] { return err(export_batch({1}, cut(out, "x"), any_profile, std::nullopt)); },
         "Batch export failed: export destination" + nul_at(out)},
        {"export_batch name template NUL",
         [&] { return err(export_batch({1}, out, profile(cut("{image_name}", "_x"), ""), std::nullopt)); },
         "Batch export failed: invalid export profile: file name template" + nul_at("{image_name}")},
        {"export_batch raster watermark empty",
         [&] { return err(export_batch({1}, out, profile("{image_name}", layer("Raster", "")), std::nullopt)); },
         "Batch export failed: invalid export profile: file of watermark layer 1 is empty"},
        {"export_batch SVG watermark NUL",
         [&] {
             const std::string layers = layer("Raster", wm) + "," + layer("Svg", cut(wm, ".svg"));
             return err(export_batch({1}, out, profile("{image_name}", layers), std::nullopt));
         },
         "Batch export failed: invalid export profile: file of watermark layer 2" + nul_at(wm)},

        {"run_import source empty", [&] { return err(run_import(import_job, "", "card", tmpl, out)); },
         "Import failed: source path is empty"},
        {"run_import source NUL", [&] { return err(run_import(import_job, cut(folder, "x"), "card", tmpl, out)); },
         "Import failed: source path" + nul_at(folder)},
        {"run_import template empty", [&] { return err(run_import(import_job, folder, "card", "", out)); },
         "Invalid destination template: destination template is empty"},
        {"run_import template NUL",
         [&] { return err(run_import(import_job, folder, "card", cut("{date}", "/{base_name}.{ext}"), out)); },
         "Invalid destination template: destination template" + nul_at("{date}")},
        {"run_import destination empty", [&] { return err(run_import(import_job, folder, "card", tmpl, "")); },
         "Import failed: destination path is empty"},
        {"run_import destination NUL", [&] { return err(run_import(import_job, folder, "card", tmpl, cut(out, "x"))); },
         "Import failed: destination path" + nul_at(out)},

        {"publish_batch artifact empty",
         [] { return err(publish_batch(request({item(1, rendered(""))}), std::nullopt, "GoogleDrive")); },
         "Batch publish failed: invalid publish request: artifact path of item 1 is empty"},
        {"publish_batch asset NUL",
         [&] {
             return err(publish_batch(request({item(1, rendered(img)), item(2, original(cut(img, ".xmp")))}), std::nullopt,
                                      "GooglePhotos"));
         },
         "Batch publish failed: invalid publish request: asset path of item 2" + nul_at(img)},
    });

    // Nothing was opened, registered, written or started by any of them.
    EXPECT_FALSE(fs::exists(out)) << "an export or an import made its destination";
    // The one opened image is in the catalog (opening registers it); nothing else was registered.
    const std::string listed = ok(search_catalog("{}"), "search");
    EXPECT_NE(listed.find("\"file_name\":\"a.jpg\""), std::string::npos) << listed;
    EXPECT_EQ(listed.find("\"image_id\":2"), std::string::npos) << listed;
    EXPECT_TRUE(ok(list_jobs(), "jobs").empty());
    EXPECT_EQ(ok(import_job_state(import_job), "import job")->state, "queued");
}

class ApiFileTexts : public InitedApi {};

// Files that cannot be read: what is wrong, and with which file, after the prefixes that stay.
TEST_F(ApiFileTexts, SayWhatIsWrongWithWhichFile) {
    namespace fx = velquin::fixtures;
    const fs::path d = data.path();
    std::ofstream(d / "empty.cr2").close();
    fx::DngOptions dng;
    dng.width = 320;
    dng.height = 240;
    ASSERT_TRUE(fx::write_dng(d / "full.dng", dng));
    const std::size_t size = fs::file_size(d / "full.dng");
    // The raw image's directory comes last, after its data: cut inside that directory, LibRaw runs
    // out of file reading it; cut in the raw data, the directory is gone and LibRaw finds no image.
    ASSERT_TRUE(fx::write_truncated(d / "full.dng", d / "short.cr2", size - 100));
    ASSERT_TRUE(fx::write_truncated(d / "full.dng", d / "half.cr2", size / 2));
    fs::create_symlink("loop.jpg", d / "loop.jpg");
    fs::create_symlink("loop", d / "loop");
    const std::string opened = ok(open_image(write_jpeg("a.jpg").string()), "open");
    const std::string profile_text = profile("{image_name}", "");
    const auto path = [&](const char* name) { return (d / name).string(); };

    check({
        {"empty RAW", [&] { return err(open_image(path("empty.cr2"))); },
         "Failed to open image: Decode failed: LibRaw error (code -100009): file is empty: " + path("empty.cr2")},
        {"RAW cut in its data", [&] { return err(open_image(path("short.cr2"))); },
         "Failed to open image: Decode failed: LibRaw error (code -100009): file is truncated or damaged: " +
             path("short.cr2")},
        {"RAW cut before its directory", [&] { return err(open_image(path("half.cr2"))); },
         "Failed to open image: Decode failed: LibRaw error (code -2): file is truncated: " + path("half.cr2")},
        {"link loop", [&] { return err(open_image(path("loop.jpg"))); },
         "Failed to open image: IO error: too many levels of symbolic links: " + path("loop.jpg")},
        {"missing file", [&] { return err(open_image(path("gone.jpg"))); },
         "Failed to open image: File not found: " + path("gone.jpg")},
        {"export into a link loop", [&] { return err(export_image(id_number(opened), path("loop") + "/a.jpg", "jpeg", 90)); },
         "Export failed: Command execution failed: Write failed: Too many levels of symbolic links: " + path("loop") +
             "/a.jpg"},
        {"batch into a link loop", [&] { return err(export_batch({1}, path("loop"), profile_text, std::nullopt)); },
         "Batch export failed: io error: Too many levels of symbolic links: " + path("loop")},
        {"import from a link loop", [&] { return err(run_import(ok(create_import_job(0)), path("loop"), "card",
                                                                  "{date}/{base_name}.{ext}", path("dest"))); },
         "Import failed: import io error: io error: source volume cannot be read: " + path("loop") +
             ": Too many levels of symbolic links"},
        {"import from nowhere", [&] { return err(run_import(ok(create_import_job(0)), path("nowhere"), "card",
                                                              "{date}/{base_name}.{ext}", path("dest"))); },
         "Import failed: import io error: io error: source volume not found: " + path("nowhere")},
    });
}

}  // namespace
}  // namespace corlith::api
