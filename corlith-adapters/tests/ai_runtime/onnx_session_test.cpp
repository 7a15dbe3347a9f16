// Sessions on the real ONNX Runtime with the generated test models: loading, running, output
// extraction and the error of every stage.
#include <gtest/gtest.h>

#include "ai_runtime/onnx_session.hpp"
#include "ai_test_support.hpp"

namespace corlith::ai_runtime {
namespace {

// The -1 entries leave height and width open, so one spec serves inputs of different sizes. The
// tests that call a factory directly pass the provider themselves.
ModelSpec birefnet_spec(const std::filesystem::path& path) {
    return {"birefnet-lite", path, {{"input_image", {1, 3, -1, -1}}}, ProviderPreference::Cpu};
}

TEST(OrtLibrary, TheBuildsLibraryLoadsAndOffersNoDirectMlHere) {
    ASSERT_TRUE(process_ort_api().has_value()) << process_ort_api().error();
    EXPECT_FALSE(directml_provider_available());
    EXPECT_TRUE(init_ai_runtime()->directml_unavailable());
    // Two calls must compare equal: the process shares one runtime instead of building a new one
    // per call.
    EXPECT_EQ(init_ai_runtime(), init_ai_runtime());
}

// A failed load is kept as a value in the handle, and the factory accepts it; the failure surfaces
// when a session is asked for. The model named here is one that loads in other tests, so the error
// can come from the library alone.
TEST(OrtLibrary, AMissingLibraryIsAProviderErrorAtSessionCreation) {
    const OrtApiHandle missing = load_ort_api({"/nonexistent/libonnxruntime.so.1"});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().rfind("ONNX Runtime could not be loaded: ", 0), 0u) << missing.error();
    OnnxSessionFactory factory(missing);
    auto s = factory.create_session(birefnet_spec(ai_test::test_model("birefnet-lite.onnx")), ExecutionProvider::Cpu);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, InferenceErrorKind::Provider);
    // rfind with start position 0 can match only at the front, so a result of 0 means the text
    // starts with the prefix. What follows the prefix is the loader's own wording and is left
    // open.
    EXPECT_EQ(s.error().message.rfind("session builder: ONNX Runtime could not be loaded: ", 0), 0u) << s.error().message;
}

// A path that does not exist is told apart from one that exists but cannot be loaded. The folder
// passes the existence check and fails at loading, as the truncated file does, so both give
// Provider and not ModelNotFound.
TEST(OrtSessionCreation, EachUnusableModelFileGivesTheErrorOfItsStage) {
    ai_test::TempDir dir;
    std::filesystem::create_directory(dir.path() / "folder.onnx");
    struct Case {
        std::filesystem::path path;
        InferenceErrorKind kind;
        std::string prefix;
    } cases[] = {
        {dir.path() / "missing.onnx", InferenceErrorKind::ModelNotFound,
         "model file not found: " + (dir.path() / "missing.onnx").string()},
        {ai_test::test_model("truncated.onnx"), InferenceErrorKind::Provider, "commit_from_file: "},
        {dir.path() / "folder.onnx", InferenceErrorKind::Provider, "commit_from_file: "},
    };
    OnnxSessionFactory factory;
    for (const Case& c : cases) {
        // The error must not depend on the provider asked for, so both go through the same
        // expectations.
        for (ExecutionProvider p : {ExecutionProvider::Cpu, ExecutionProvider::DirectMl}) {
            auto s = factory.create_session(birefnet_spec(c.path), p);
            ASSERT_FALSE(s) << c.path;
            EXPECT_EQ(s.error().kind, c.kind) << c.path;
            EXPECT_EQ(s.error().message.rfind(c.prefix, 0), 0u) << s.error().message;
        }
    }
}

TEST(OrtSessionRun, TheModelsOutputsComeInModelOrderWithShapesAndValues) {
    OnnxSessionFactory factory;
    // DirectML cannot be registered here: the session computes on the processor and says DirectMl.
    for (ExecutionProvider p : {ExecutionProvider::Cpu, ExecutionProvider::DirectMl}) {
        auto session = factory.create_session(birefnet_spec(ai_test::test_model("birefnet-lite.onnx")), p);
        ASSERT_TRUE(session) << session.error().display();
        EXPECT_EQ((*session)->provider(), p);
        const std::uint32_t w = 5, h = 4;
        model::MaskValues data(3 * w * h);
        // The values run from -0.6 to 0.9 and repeat every 7 entries. A plane has 20 entries, no
        // multiple of 7, so the three channels of a pixel differ and a swapped channel would show.
        // Pixel 0 reads entries 0, 20 and 40, which are -0.6, 0.9 and 0.65.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i % 7) * 0.25f - 0.6f;
        testing::internal::CaptureStdout();
        auto out = (*session)->run({{"input_image", {1, 3, h, w}, data}});
        // The whole captured text is compared, so the run may print this line and nothing else.
        // The shape is in the order batch, channels, height, width.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "OrtSession::run input name: 'input_image', shape: [1, 3, 4, 5]\n");
        ASSERT_TRUE(out) << out.error().display();
        ASSERT_EQ(out->size(), 2u);
        EXPECT_EQ((*out)[0].name, "aux");
        EXPECT_EQ((*out)[0].shape, (std::vector<std::int64_t>{1, 1, 1, 1}));
        EXPECT_EQ((*out)[1].name, "output_image");
        EXPECT_EQ((*out)[1].shape, (std::vector<std::int64_t>{1, 1, h, w}));
        ASSERT_EQ((*out)[1].data.size(), w * h);
        // The first output is the mean over all 60 input values.
        double mean = 0;
        for (float v : data) mean += v;
        EXPECT_NEAR((*out)[0].data[0], mean / data.size(), 1e-6);
        for (std::size_t q = 0; q < w * h; ++q) {
            // The second output mixes the three planes of the same pixel. For pixel 0 that is 0.8
            // · -0.6 - 0.5 · 0.9 + 0.3 · 0.65 + 0.1 = -0.635. It is a logit: no sigmoid has been
            // applied yet.
            const double z = 0.8 * data[q] - 0.5 * data[w * h + q] + 0.3 * data[2 * w * h + q] + 0.1;
            EXPECT_NEAR((*out)[1].data[q], z, 1e-6) << q;
        }
    }
}

// These models all load, so creation succeeds and the failure belongs to a later stage, which the
// prefix of the message names.
TEST(OrtSessionRun, RunAndExtractionFailuresCarryTheirStage) {
    OnnxSessionFactory factory;
    struct Case {
        const char* model;
        std::vector<std::int64_t> shape;
        const char* prefix;
    } cases[] = {
        {"birefnet-int64.onnx", {1, 3, 2, 2}, "output extract: "},
        {"birefnet-1024.onnx", {1, 3, 8, 8}, "run: "},
        {"birefnet-lite.onnx", {1, 2, 2, 2}, "run: "},  // two channels for a three-channel convolution
    };
    for (const Case& c : cases) {
        auto session = factory.create_session(birefnet_spec(ai_test::test_model(c.model)), ExecutionProvider::Cpu);
        ASSERT_TRUE(session) << c.model;
        // The data length is the product of the shape, so building the tensor succeeds and the
        // error must come from the run or the extraction.
        std::size_t n = 1;
        for (auto d : c.shape) n *= static_cast<std::size_t>(d);
        testing::internal::CaptureStdout();
        auto out = (*session)->run({{"input_image", c.shape, model::MaskValues(n, 0.5f)}});
        testing::internal::GetCapturedStdout();
        ASSERT_FALSE(out) << c.model;
        EXPECT_EQ(out.error().kind, InferenceErrorKind::Provider) << c.model;
        EXPECT_EQ(out.error().message.rfind(c.prefix, 0), 0u) << out.error().message;
    }
    // A data length that does not fit the shape is refused when the tensor is built.
    auto session = factory.create_session(birefnet_spec(ai_test::test_model("birefnet-lite.onnx")), ExecutionProvider::Cpu);
    testing::internal::CaptureStdout();
    // The shape asks for 1 · 3 · 4 · 4 = 48 values and gets 5.
    auto out = (*session)->run({{"input_image", {1, 3, 4, 4}, model::MaskValues(5, 0.0f)}});
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message.rfind("tensor build: ", 0), 0u) << out.error().message;
}

// Counts the sessions the real factory makes.
class CountingFactory final : public ModelSessionFactory {
public:
    std::expected<std::shared_ptr<ModelSession>, InferenceError> create_session(const ModelSpec& spec,
                                                                                 ExecutionProvider p) override {
        // Counted before the inner call, so a failed creation would count as well.
        ++made;
        return inner.create_session(spec, p);
    }
    OnnxSessionFactory inner;
    int made = 0;
};

TEST(OrtRuntime, ALoadedModelIsReusedByLaterRequests) {
    auto factory = std::make_shared<CountingFactory>();
    AiRuntime rt(factory, true, 4);
    const ModelSpec spec = birefnet_spec(ai_test::test_model("birefnet-lite.onnx"));
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) {
        auto out = rt.run_with_fallback(spec, {{"input_image", {1, 3, 2, 2}, model::MaskValues(12, 1.0f)}},
                                        new_cancel_flag());
        ASSERT_TRUE(out) << out.error().display();
        // All inputs are 1, so the logit is the sum of the weights and the offset, 0.7. Index 1 is
        // output_image, because aux comes first in the model.
        EXPECT_NEAR(out->at(1).data[0], 0.8 - 0.5 + 0.3 + 0.1, 1e-6);
    }
    testing::internal::GetCapturedStdout();
    // Three requests with the same spec, one creation: the runtime kept the session after the
    // first.
    EXPECT_EQ(factory->made, 1);
}

}  // namespace
}  // namespace corlith::ai_runtime
