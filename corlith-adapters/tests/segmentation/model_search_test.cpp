// The model folders and the order in which they are searched.
#include <gtest/gtest.h>

#include <fstream>

#include "ai_test_support.hpp"
#include "segmentation/ai_segmentation_adapter.hpp"

namespace corlith::segmentation {
namespace {

namespace fs = std::filesystem;

// The whole list is compared in order, since a candidate's position is its priority: six paths
// relative to the working directory, then six under the program folder, then two under the user
// folder. No file has to exist for this.
TEST(ModelSearchCandidates, WorkingDirectoryThenProgramFolderThenUserFolders) {
    const std::vector<fs::path> all = model_search_candidates("m.onnx", fs::path("/opt/v/bin"), fs::path("/home/u/.local/share"));
    const std::vector<fs::path> expected = {
        "m.onnx",
        "assets/models/m.onnx",
        "models/m.onnx",
        "corlith/assets/models/m.onnx",
        "../corlith/assets/models/m.onnx",
        "data/assets/models/m.onnx",
        "/opt/v/bin/m.onnx",
        "/opt/v/bin/models/m.onnx",
        "/opt/v/bin/assets/models/m.onnx",
        "/opt/v/bin/data/assets/models/m.onnx",
        "/opt/v/bin/../../../assets/models/m.onnx",
        "/opt/v/bin/../../../corlith/assets/models/m.onnx",
        "/home/u/.local/share/Corlith/models/bundled/m.onnx",
        "/home/u/.local/share/Corlith/models/optional/m.onnx",
    };
    EXPECT_EQ(all, expected);
    const std::vector<fs::path> bare = model_search_candidates("m.onnx", std::nullopt, std::nullopt);
    // With neither optional folder given, just the six relative paths remain, so this takes the
    // first six expected entries. The 6 must follow when a relative folder is added or removed
    // above.
    EXPECT_EQ(bare, std::vector<fs::path>(expected.begin(), expected.begin() + 6));
}

TEST(ModelSearchCandidates, TheUserFolderComesFromXdgDataHomeElseHome) {
    // XDG_DATA_HOME counts only when it is an absolute path in valid UTF-8; an unset, empty,
    // relative or badly encoded value falls back to HOME plus .local/share. When HOME is unset or
    // badly encoded too, there is no user folder.
    struct Case {
        std::optional<std::string> xdg, home;
        std::optional<fs::path> expected;
    } cases[] = {
        {"/data/xdg", "/home/u", fs::path("/data/xdg")},
        {std::nullopt, "/home/u", fs::path("/home/u/.local/share")},
        {"", "/home/u", fs::path("/home/u/.local/share")},
        {"relative/dir", "/home/u", fs::path("/home/u/.local/share")},
        {"/bad/\xff", "/home/u", fs::path("/home/u/.local/share")},
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, "/home/\xfe", std::nullopt},
    };
    for (const Case& c : cases) {
        // Both variables are set for every case, so the values of the machine running the test
        // cannot decide a result.
        ai_test::ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ai_test::ScopedEnv home("HOME", c.home);
        EXPECT_EQ(user_data_folder(), c.expected) << c.xdg.value_or("(unset)") << " " << c.home.value_or("(unset)");
    }
    ASSERT_TRUE(program_folder());
    // The program folder is recognised by a file named segmentation_test in it, so this line
    // depends on that name.
    EXPECT_TRUE(fs::exists(*program_folder() / "segmentation_test"));
}

// A working directory two levels down a temporary tree, and a user folder beside it.
class ModelSearch : public testing::Test {
protected:
    // Members are built in declaration order: the temporary tree, the folder path, the change into
    // it, the variable. The comma expression creates the folder before cwd_ enters it. Two levels
    // are needed because one candidate starts with "../corlith", which from a/cwd still lands
    // inside the tree.
    ModelSearch()
        : cwd_dir_((fs::create_directories(root_.path() / "a" / "cwd"), root_.path() / "a" / "cwd")),
          cwd_(cwd_dir_),
          xdg_("XDG_DATA_HOME", (root_.path() / "xdg").string()) {}

    void place(const fs::path& relative_to_cwd) {
        const fs::path p = cwd_dir_ / relative_to_cwd;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "model";
    }
    fs::path user(const char* sub) const { return root_.path() / "xdg" / "Corlith/models" / sub / "birefnet-lite.onnx"; }
    fs::path in_cwd(const fs::path& rel) const { return cwd_dir_ / rel; }

    ai_test::TempDir root_;
    fs::path cwd_dir_;
    ai_test::ScopedCwd cwd_;
    ai_test::ScopedEnv xdg_;
};

// Files are added from the lowest priority to the highest and none is removed, so each new one has
// to win over everything placed before it.
TEST_F(ModelSearch, TheFirstExistingFileWinsAndFoldersAreSkipped) {
    EXPECT_EQ(AiSegmentationAdapter::resolve_model_path("birefnet-lite.onnx"), std::nullopt);

    fs::create_directories(user("optional").parent_path());
    std::ofstream(user("optional")) << "model";
    EXPECT_EQ(AiSegmentationAdapter::resolve_model_path("birefnet-lite.onnx"), user("optional"));

    fs::create_directories(user("bundled").parent_path());
    std::ofstream(user("bundled")) << "model";
    EXPECT_EQ(AiSegmentationAdapter::resolve_model_path("birefnet-lite.onnx"), user("bundled"));

    // A folder named like the model is no model file.
    fs::create_directories(in_cwd("models/birefnet-lite.onnx"));
    EXPECT_EQ(AiSegmentationAdapter::resolve_model_path("birefnet-lite.onnx"), user("bundled"));

    // Reverse search order of the relative candidates. The models folder is left out because a
    // directory already holds the model's name there.
    const char* order[] = {"data/assets/models/birefnet-lite.onnx", "../corlith/assets/models/birefnet-lite.onnx",
                           "corlith/assets/models/birefnet-lite.onnx", "assets/models/birefnet-lite.onnx",
                           "birefnet-lite.onnx"};
    for (const char* rel : order) {
        place(rel);
        // Found as an absolute path, so a later change of the working directory keeps it right.
        EXPECT_EQ(AiSegmentationAdapter::resolve_model_path("birefnet-lite.onnx"), fs::absolute(rel)) << rel;
    }
    // Files of one model never answer for another name.
    EXPECT_EQ(AiSegmentationAdapter::resolve_model_path("face-parsing.onnx"), std::nullopt);
}

TEST_F(ModelSearch, AModelCopiedInWhileRunningIsFoundByTheNextSearch) {
    // Hides the fixture's XDG_DATA_HOME for this test, so that the search takes the route through
    // HOME.
    ai_test::ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
    ai_test::ScopedEnv home("HOME", (root_.path() / "home").string());
    EXPECT_EQ(AiSegmentationAdapter::resolve_model_path("face-parsing.onnx"), std::nullopt);
    const fs::path p = root_.path() / "home/.local/share/Corlith/models/bundled/face-parsing.onnx";
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "model";
    // The same call gave nothing a moment ago, so a failed search must not be remembered.
    EXPECT_EQ(AiSegmentationAdapter::resolve_model_path("face-parsing.onnx"), p);
    place("models/face-parsing.onnx");
    // A successful search is not remembered either: the working directory comes before the user
    // folder and wins as soon as its file exists.
    EXPECT_EQ(AiSegmentationAdapter::resolve_model_path("face-parsing.onnx"), in_cwd("models/face-parsing.onnx"));
}

}  // namespace
}  // namespace corlith::segmentation
