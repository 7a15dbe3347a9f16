// EditorState against the fake core: the exact JSON texts it sends, the order of its calls when
// replies race, the live preview during a drag, answers that arrive after the state has gone, and
// what it reads back from the core (history, parameters, catalog, presets, masks, palette).
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include <QThreadPool>

#include "core_client/core_lib.hpp"
#include "core_client/reply_ports.hpp"
#include "services/editor_state.hpp"
#include "support/fake_core.hpp"

using namespace corlith;
using corlith::test::Calls;
using corlith::test::FakeCore;
using corlith::test::ok;
using corlith::test::previewReply;
using corlith::test::until;
using corlith::test::Wire;
using services::EditorState;

namespace {


// A coordinator that answers what the test gives it, and remembers what it was asked.
class FakeMasks final : public services::MaskCoordinator {
public:
    using Result = models::Outcome<std::optional<models::MaskLayer>>;
    // Holds one entry for each select() call in call order, so a test reads back() to see what the
    // state last asked for.
    std::vector<QString> asked;
    // A one-shot answer: select() hands it out once and clears it, and the call after that gets
    // the built-in layer again. A test must therefore set it anew before each selection that
    // should fail or find nothing.
    std::optional<Result> next;

    // Returns a future that is already ready, so the state sees the answer without a background
    // thread. With next set that value is the result; otherwise a 2x1 layer is made whose id is
    // the one the state chose, which lets a test compare ids on both sides.
    async::Future<Result> select(services::MaskSelectionKind kind, int width, int height, models::SharedBytes rgba,
                                 QString maskId, std::optional<QPointF>) override {
        // A null pixel buffer is written as -1 bytes, which tells "no preview was there" apart
        // from an empty one. A 2x1 RGBA preview reads "2x1 8 bytes".
        asked.push_back(services::maskSelectionKindName(kind) + QString(" %1x%2 %3 bytes").arg(width).arg(height).arg(rgba ? rgba->size() : -1));
        if (next) return async::Future<Result>::ready(std::exchange(next, std::nullopt).value());
        models::MaskLayer layer;
        layer.id = maskId;
        layer.label = "Subject";
        layer.width = 2;
        layer.height = 1;
        // The length is given because the first byte is zero: taken as a C string, the array would
        // come out empty. The bytes are one mask value per pixel, 0 on the left and 255 on the
        // right, and selectionsAddLayers checks the right one before and after an inversion.
        layer.bytes = std::make_shared<const QByteArray>(QByteArray("\x00\xff", 2));
        // The core's id is derived from the state's own but differs from it, so a test can tell
        // which of the two was sent to the core.
        layer.coreLayerId = "core_" + maskId;
        return async::Future<Result>::ready(Result(std::move(layer)));
    }
};

QString jsonOf(const models::ExportProfile& p) { return p.encodeJson(); }
// A request can refuse to encode. The placeholder then goes out in place of the JSON, so the text
// comparison of the row fails and shows why.
QString jsonOf(const models::PublishRequest& r) { return r.encodeJson().value_or("<not written>"); }

}  // namespace

// One fake core serves the whole run: initTestCase starts it, init puts its replies back before
// each test, and cleanup demands that no reply is still awaited. A test that holds a reply must
// therefore post it before it ends, even if it has nothing more to check.
class EditorStateTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeCore> fake_;
    // Reads the calls recorded by *fake_, so it is declared after it and is destroyed first.
    std::unique_ptr<Calls> calls_;

    // Leaves one call of this function unanswered until post() gives its reply. Each hold() covers
    // a single call: a test with two calls in flight holds twice, and the call after those gets
    // the default answer.
    void hold(int function) const { fake_->script(function, Wire(), -1); }
    // The reply goes to the port that the recorded call carried, so replies can be posted in
    // another order than the calls were made. A failing QVERIFY returns from this helper alone:
    // the test is marked as failed, but its caller runs on.
    void post(const FakeCoreCall& c, const Wire& reply) const { QVERIFY(fake_->post(c.reply_port, reply)); }

    // Every call answers something ordinary unless a test scripts or holds it.
    void defaults() const {
        // load_preset, xmp_import, get_thumbnail and export_image get no default here, so a test
        // that reaches one of them has to script or hold it itself.
        fake_->byDefault(fn::apply_tone_preview, ok());
        fake_->byDefault(fn::can_redo, ok().u8(0));
        fake_->byDefault(fn::can_undo, ok().u8(0));
        fake_->byDefault(fn::current_history_index, ok().u32(0));
        fake_->byDefault(fn::delete_layer, ok());
        fake_->byDefault(fn::execute_command, ok().text("cmd_1"));
        fake_->byDefault(fn::export_batch, ok().u64(12));
        // The reply begins with the number of colours, here none. A colour is its red, green and
        // blue bytes, its hex text and a double, as in the replies that
        // openingReadsTheImagesOwnEdits and harmonyLooks script.
        fake_->byDefault(fn::extract_image_palette, ok().i32(0));
        // The leading byte says whether a value follows. Zero means there is none; the tests that
        // want a value send 1 and then the JSON text. get_active_params works the same way.
        fake_->byDefault(fn::get_active_image_info, ok().u8(0));
        fake_->byDefault(fn::get_active_params, ok().u8(0));
        fake_->byDefault(fn::get_history_summary, ok().text("[]"));
        // Two pixels by one, the same size as the layer that FakeMasks makes, so a mask fits the
        // default preview.
        fake_->byDefault(fn::get_preview_rgba, previewReply(2, 1));
        fake_->byDefault(fn::invert_layer, ok().u8(1));
        fake_->byDefault(fn::list_groups, ok().text("[]"));
        fake_->byDefault(fn::list_presets, ok().text("[]"));
        fake_->byDefault(fn::open_image, ok().text("img_1"));
        fake_->byDefault(fn::publish_batch, ok().u64(13));
        fake_->byDefault(fn::release_image, ok().u8(1));
        fake_->byDefault(fn::save_preset, ok().text("prs_1"));
        fake_->byDefault(fn::search_catalog, ok().text("[]"));
        fake_->byDefault(fn::set_layer_params, ok());
        fake_->byDefault(fn::set_stack_state, ok());
        fake_->byDefault(fn::undo, ok().u8(0));
        fake_->byDefault(fn::redo, ok().u8(0));
        fake_->byDefault(fn::jump_to_history_index, ok());
    }

    // The state settled: no edit or live call under way.
    static void idle(EditorState& e) { until([&] { return !e.isProcessing(); }); }

private slots:
    void initTestCase() {
        fake_ = test::startFakeCore();
        calls_ = std::make_unique<Calls>(*fake_);
    }

    // The defaults are set again for each test because some replace them: aDragFollowsThePointer
    // makes every live call and fetch wait, which would stall the tests after it.
    void init() {
        fake_->reset();
        defaults();
    }

    // Whatever a test left under way ends before the next: no call waits for an answer, and the
    // last fetches and overlays have been handed back to the UI thread.
    void cleanup() {
        // The calls are finished first, since a port stays open until its answer has been taken;
        // counting before that would report calls that are merely late.
        test::finishCalls();
        QCOMPARE(core_client::ReplyPorts::instance().openCount(), std::size_t(0));
    }

    // Every JSON text the state sends, byte for byte: the call and where its text starts.
    void sentTexts_data() {
        // The action is a function column so that a row can drive the state through several steps;
        // sentTexts then looks at the last call of the given function.
        QTest::addColumn<std::function<void(EditorState&)>>("act");
        QTest::addColumn<int>("function");
        // The byte at which the text's length field starts in the call's data. A text is a 4-byte
        // length followed by its UTF-8 bytes, so whatever goes before the JSON has to be counted
        // here.
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("text");
        using Act = std::function<void(EditorState&)>;
        auto row = [](const char* name, Act act, int function, int offset, const char* text) {
            QTest::newRow(name) << act << function << offset << QString::fromUtf8(text);
        };
        row("AdjustTone: the gesture's start is the old value",
            [](EditorState& e) {
                e.image().setAllParams({{"exposure", 0.5}});
                // The start of the gesture fixes the old value at 0.5. The preview then moves the
                // state's own value to 0.9, yet the commit must send 0.5 to 1.2, or an undo would
                // go back to a point in the middle of the drag.
                e.image().startParamGesture("exposure");
                e.image().applyTonePreview({{"exposure", 0.9}}, "Exposure");
                async::detach(e.image().adjustTone({{"exposure", 1.2}}, "Exposure"));
            },
            fn::execute_command, 0,
            R"({"AdjustTone":{"deltas":[{"param_id":"exposure","old_value":0.5,"new_value":1.2}],"label":"Exposure"}})");
        // An integer such as 12 must leave as 12.0. An id the state has no value for still goes
        // out, with 0.0 as its old value.
        row("AdjustTone: whole numbers with a point, an unknown id sent unchanged",
            [](EditorState& e) { async::detach(e.image().adjustTone({{"contrast", 12}, {"vignette", 0.3}}, "Two")); }, fn::execute_command, 0,
            R"({"AdjustTone":{"deltas":[{"param_id":"contrast","old_value":0.0,"new_value":12.0},{"param_id":"vignette","old_value":0.0,"new_value":0.3}],"label":"Two"}})");
        // The neutral value of cg_blending is 50, not 0, so a reset from 35 sends 35.0 to 50.0. A
        // reset that wrote zero for each parameter would fail here.
        row("AdjustTone: a reset of cg_blending",
            [](EditorState& e) {
                e.image().setAllParams({{"cg_blending", 35}});
                async::detach(e.image().resetParam("cg_blending"));
            },
            fn::execute_command, 0,
            R"({"AdjustTone":{"deltas":[{"param_id":"cg_blending","old_value":35.0,"new_value":50.0}],"label":"Reset cg_blending"}})");
        // The small number also pins down the number format: the exponent is written as 1e-7,
        // without a padding zero.
        row("AdjustTone: a live preview (the old value is the mirror's, already the new one)",
            [](EditorState& e) { e.image().applyTonePreview({{"exposure", 1e-7}}, "Exposure"); }, fn::apply_tone_preview, 0,
            R"({"AdjustTone":{"deltas":[{"param_id":"exposure","old_value":1e-7,"new_value":1e-7}],"label":"Exposure"}})");
        // The combined curve goes out as tone_curve_points, while the red and blue ones in the
        // rows below are tone_curve_r and tone_curve_b. Integer coordinates are written with a
        // decimal point here too.
        row("curve: a commit repeats the points as the old value",
            [](EditorState& e) {
                async::detach(e.image().commitToneCurve(models::CurveChannel::rgb, {{0, 0}, {0.5, 0.6}, {1, 1}}));
            },
            fn::execute_command, 0,
            R"({"AdjustTone":{"deltas":[{"param_id":"tone_curve_points","old_value":[[0.0,0.0],[0.5,0.6],[1.0,1.0]],"new_value":[[0.0,0.0],[0.5,0.6],[1.0,1.0]]}],"label":"Tone Curve: RGB"}})");
        // Nothing was changed before the reset, so both sides are the identity curve from (0,0) to
        // (1,1). The command is sent all the same.
        row("curve: a reset of the red curve",
            [](EditorState& e) { async::detach(e.image().resetToneCurve(models::CurveChannel::red)); }, fn::execute_command, 0,
            R"({"AdjustTone":{"deltas":[{"param_id":"tone_curve_r","old_value":[[0.0,0.0],[1.0,1.0]],"new_value":[[0.0,0.0],[1.0,1.0]]}],"label":"Reset Tone Curve: Red"}})");
        row("curve: a live preview of the blue curve",
            [](EditorState& e) { e.image().applyToneCurvePreview(models::CurveChannel::blue, {{0, 0.1}, {1, 0.9}}); }, fn::apply_tone_preview, 0,
            R"({"AdjustTone":{"deltas":[{"param_id":"tone_curve_b","old_value":[[0.0,0.1],[1.0,0.9]],"new_value":[[0.0,0.1],[1.0,0.9]]}],"label":"Tone Curve: Blue"}})");
        // The arguments come as height, width, x, y and degrees: 0.6, 0.5, 0.1, 0.2 turn into
        // width 0.5 and height 0.6 at x 0.1 and y 0.2. Swapping the first two is an easy mistake,
        // and unequal numbers make it show.
        row("CropRotate: the old side is the full frame with the integer 0",
            [](EditorState& e) { async::detach(e.image().applyCropRotate(0.6, 0.5, 0.1, 0.2, 12.5)); }, fn::execute_command, 0,
            R"({"CropRotate":{"old_crop":{"x":0.0,"y":0.0,"width":1.0,"height":1.0},"new_crop":{"x":0.1,"y":0.2,"width":0.5,"height":0.6},"old_rotation":{"degrees":0,"flip_horizontal":false,"flip_vertical":false},"new_rotation":{"degrees":12.5,"flip_horizontal":false,"flip_vertical":false}}})");
        // 100 plus 90 is 190, which wraps to 190 - 360 = -170. The vertical flip set by the first
        // edit has to survive the rotation as well.
        row("CropRotate: a quick rotation adds 90 degrees and keeps the crop",
            [](EditorState& e) {
                // Neither edit is awaited here: the second queues behind the first, and sentTexts
                // waits for the state to settle before it takes the last command, which is the
                // rotation. Its old side is still the full frame, not the crop of the first edit.
                async::detach(e.image().applyCropRotate(0.6, 0.5, 0.1, 0.2, 100, false, true));
                async::detach(e.image().quickRotateCw());
            },
            fn::execute_command, 0,
            R"({"CropRotate":{"old_crop":{"x":0.0,"y":0.0,"width":1.0,"height":1.0},"new_crop":{"x":0.1,"y":0.2,"width":0.5,"height":0.6},"old_rotation":{"degrees":0,"flip_horizontal":false,"flip_vertical":false},"new_rotation":{"degrees":-170.0,"flip_horizontal":false,"flip_vertical":true}}})");
        // The horizontal flip turns from false to true while the 90 degrees and the centred
        // half-size crop go out again unchanged. The command carries the whole new state and not
        // just the part that moved.
        row("CropRotate: a quick flip keeps the crop and the rotation",
            [](EditorState& e) {
                async::detach(e.image().applyCropRotate(0.5, 0.5, 0.25, 0.25, 90));
                async::detach(e.image().quickFlipHorizontal());
            },
            fn::execute_command, 0,
            R"({"CropRotate":{"old_crop":{"x":0.0,"y":0.0,"width":1.0,"height":1.0},"new_crop":{"x":0.25,"y":0.25,"width":0.5,"height":0.5},"old_rotation":{"degrees":0,"flip_horizontal":false,"flip_vertical":false},"new_rotation":{"degrees":90.0,"flip_horizontal":true,"flip_vertical":false}}})");
        // The members without a filter are written as null and not left out, and the sort is given
        // even though the test chose none: by capture time, newest first.
        row("CatalogQuery: every entry, no text",
            [](EditorState& e) { async::detach(e.catalog().refreshCatalog()); }, fn::search_catalog, 0,
            R"({"text":null,"min_rating":null,"color_label":null,"flag":null,"folder":null,"limit":null,"sort":"capture_time","sort_descending":true})");
        row("CatalogQuery: a blank is a text; file name, oldest first",
            [](EditorState& e) {
                test::await(e.catalog().refreshCatalog());
                // This search differs from the one before it in text, field and direction, so
                // comparing the wrong one of the two calls could not pass. A single blank is kept
                // as text and is not turned into null.
                async::detach(e.catalog().setSortField(models::CatalogSortField::fileName, false, " "));
            },
            fn::search_catalog, 0,
            R"({"text":" ","min_rating":null,"color_label":null,"flag":null,"folder":null,"limit":null,"sort":"file_name","sort_descending":false})");
        // The profile starts at byte 20: 4 bytes for the number of ids, 8 for the id 7, then 4 for
        // the length of "/out" and its 4 characters. Another folder name or a second id would move
        // it.
        row("ExportProfile: an untiled watermark bottom right",
            [](EditorState& e) {
                models::ExportProfile p;
                // A layer without a tile is written as "tiling":"Single". The text holds a
                // character outside ASCII, so the row also checks that it travels as plain UTF-8
                // and is not escaped.
                p.watermarkLayers.push_back(models::WatermarkLayer{{QString::fromUtf8("© {date}"), 32.0}, 0.6, 0.15,
                                                                   models::WatermarkAnchor::bottomRight, {12, 12}, std::nullopt});
                async::detach(e.output().sendExportBatch({7}, "/out", jsonOf(p)));
            },
            fn::export_batch, 4 + 8 + 4 + 4,
            R"({"name":"Export","format":"Png","quality":95,"filename_template":"{image_name}","collision_policy":"Overwrite","watermark_layers":[{"source":{"Text":{"text":"© {date}","font_size":32.0}},"opacity":0.6,"scale":0.15,"position":"BottomRight","offset":{"x":12,"y":12},"tiling":"Single"}]})");
        row("ExportProfile: JPEG, renamed, tiled, no layers but the tiled one",
            [](EditorState& e) {
                models::ExportProfile p;
                p.format = models::ExportProfileFormat::jpeg;
                p.quality = 80;
                p.collisionPolicy = models::ExportCollisionPolicy::autoRename;
                p.watermarkLayers.push_back(models::WatermarkLayer{{"x", 32.0}, 1.0, 0.01, models::WatermarkAnchor::center,
                                                                   {0, -4}, models::WatermarkTile{8, 16}});
                // The extra argument 3 shows up neither in the JSON nor in front of it, since the
                // profile still starts at byte 20. The negative offset of -4 is kept as an
                // integer.
                async::detach(e.output().sendExportBatch({7}, "/out", jsonOf(p), 3));
            },
            fn::export_batch, 4 + 8 + 4 + 4,
            R"({"name":"Export","format":"Jpeg","quality":80,"filename_template":"{image_name}","collision_policy":"AutoRename","watermark_layers":[{"source":{"Text":{"text":"x","font_size":32.0}},"opacity":1.0,"scale":0.01,"position":"Center","offset":{"x":0,"y":-4},"tiling":{"Tile":{"horizontal_gap":8,"vertical_gap":16}}}]})");
        // The request is the first text of the call, hence offset 0, although the service name is
        // the first argument of sendPublishBatch.
        row("PublishRequest: a rendered file, no album",
            [](EditorState& e) {
                models::PublishRequest r;
                // The key joins its three parts with "::", giving /p/a.jpg::drive:root::u@x. The
                // single colon inside the middle part is left as it is.
                r.items.push_back({7, models::RenderedSource{"/out/a.jpg", "Rendered"},
                                   models::deriveIdempotencyKey("/p/a.jpg", "drive:root", "u@x")});
                r.album = models::NoAlbum{};
                async::detach(e.output().sendPublishBatch("GoogleDrive", jsonOf(r)));
            },
            fn::publish_batch, 0,
            R"({"items":[{"image_id":7,"source":{"Rendered":{"artifact_path":"/out/a.jpg","explanation":{"summary":"Rendered"}}},"idempotency_key":"/p/a.jpg::drive:root::u@x"}],"album":"None"})");
        // Missing inner values are written as null and keep their member: the metadata has a
        // format but no content, and the new album has a title of null. An empty last part still
        // leaves its separator, so the key ends in "::".
        row("PublishRequest: the original with its XMP, into a new album without a title",
            [](EditorState& e) {
                models::PublishRequest r;
                r.items.push_back({7, models::OriginalSource{"/p/a.jpg", models::MetadataFormat::xmp, std::nullopt, "Original"},
                                   models::deriveIdempotencyKey("/p/a.jpg", "none", "")});
                r.album = models::CreateNewAlbum{std::nullopt};
                async::detach(e.output().sendPublishBatch("GooglePhotos", jsonOf(r)));
            },
            fn::publish_batch, 0,
            R"({"items":[{"image_id":7,"source":{"Original":{"asset_path":"/p/a.jpg","metadata":{"format":"Xmp","content":null},"explanation":{"summary":"Original"}}},"idempotency_key":"/p/a.jpg::none::"}],"album":{"CreateNew":{"title":null}}})");
        // A request without items still encodes, with an empty list, so the row can look at the
        // album alone.
        row("PublishRequest: into an existing album",
            [](EditorState& e) {
                models::PublishRequest r;
                r.album = models::ExistingAlbum{"al1"};
                async::detach(e.output().sendPublishBatch("GooglePhotos", jsonOf(r)));
            },
            fn::publish_batch, 0, R"({"items":[],"album":{"Existing":{"album_id":"al1"}}})");
        // The text starts after the preset's name: a 4-byte length and the 4 letters of "Look".
        // Four values and one curve are set, and the rest must appear with their neutral values.
        // hsl_red_hue moves from its flat id into the first place of the hue list.
        row("a saved look keeps every setting: the flat values, HSL and the curves",
            [](EditorState& e) {
                e.image().setAllParams({{"exposure", 0.35}, {"cg_blending", 40}, {"hsl_red_hue", 12}, {"cg_highlights_hue", 35}});
                // A previewed curve is enough for it to be saved: the look is taken from the
                // state's own values, which change as soon as the preview is asked for, without a
                // commit.
                e.image().applyToneCurvePreview(models::CurveChannel::rgb, {{0, 0}, {0.5, 0.6}, {1, 1}});
                async::detach(e.presets().saveCurrentAsPreset("Look"));
            },
            fn::save_preset, 4 + 4,
            R"({"exposure":0.35,"contrast":0.0,"highlights":0.0,"shadows":0.0,"whites":0.0,"blacks":0.0,"temperature":0.0,"tint":0.0,"vibrance":0.0,"saturation":0.0,"clarity":0.0,"dehaze":0.0,"sharpening":0.0,"noise_reduction_luminance":0.0,"noise_reduction_color":0.0,"cg_shadows_hue":0.0,"cg_shadows_saturation":0.0,"cg_midtones_hue":0.0,"cg_midtones_saturation":0.0,"cg_highlights_hue":35.0,"cg_highlights_saturation":0.0,"cg_global_hue":0.0,"cg_global_saturation":0.0,"cg_balance":0.0,"cg_blending":40.0,"hsl":{"hue":[12.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"saturation":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"luminance":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]},"tone_curve":{"points":[[0.0,0.0],[0.5,0.6],[1.0,1.0]],"points_r":[[0.0,0.0],[1.0,1.0]],"points_g":[[0.0,0.0],[1.0,1.0]],"points_b":[[0.0,0.0],[1.0,1.0]]}})");
        // Vibrance is not one of a layer's values, so its 3 is left out, while noise_reduction is
        // sent as 0.0. The offset of -1 tells sentTexts to work it out, because the layer's id is
        // made up at run time.
        row("a mask layer's local values (no noise reduction in the UI)",
            [](EditorState& e) {
                // Nothing waits between this selection and the update on the next line. The row
                // relies on FakeMasks answering with a ready future, so that the new layer is
                // already active when its values are set.
                async::detach(e.image().selectSubject());
                e.image().updateActiveMaskParams({{"exposure", 1.5}, {"vibrance", 3}, {"shadows", -20}});
            },
            fn::set_layer_params, -1,
            R"({"exposure":1.5,"temperature":0.0,"tint":0.0,"saturation":0.0,"sharpness":0.0,"clarity":0.0,"noise_reduction":0.0,"highlights":0.0,"shadows":-20.0})");
    }
    void sentTexts() {
        QFETCH(std::function<void(EditorState&)>, act);
        QFETCH(int, function);
        QFETCH(int, offset);
        QFETCH(QString, text);
        // A fake coordinator is passed in so that a selection yields a layer with a known core id,
        // without any real mask model.
        EditorState editor(std::make_unique<FakeMasks>());
        // A preview to select masks on.
        test::await(editor.image().refreshPreview());
        act(editor);
        // The call may leave after act() has returned, as most rows start an edit and let go of
        // it. Settling follows as a second step, since a row with two edits has already made one
        // call when this wait ends.
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(function) > 0), test::kStateTimeoutMs);
        idle(editor);
        const FakeCoreCall c = calls_->last(function);
        // A layer's values follow its id.
        if (offset < 0) offset = 4 + int(Calls::textAt(c).toUtf8().size());
        // The whole text is compared, so the order of members and the way numbers are written
        // count as well as the values.
        QCOMPARE(Calls::textAt(c, offset), text);
    }

    void anOriginalWithoutMetadataIsNotWritten() {
        models::PublishRequest r;
        // The metadata itself is missing here. That is different from the row above where the
        // format is given and its content is null, which does encode.
        r.items.push_back({1, models::OriginalSource{"/p/a.jpg", std::nullopt, std::nullopt, "Original"}, "k"});
        const auto json = r.encodeJson();
        QVERIFY(!json);
        QCOMPARE(json.error(), QString("an original source needs a metadata format"));
    }

    // Replies that race: each row drives the state and the fake's held replies in one order.
    void races_data() {
        // A scenario receives the test object because its lambda captures nothing; through t it
        // reaches the fake, the recorded calls and the helpers.
        QTest::addColumn<std::function<void(EditorStateTest&)>>("scenario");
        using S = std::function<void(EditorStateTest&)>;
        QTest::newRow("previews answered out of order: the newer fetch's image stays") << S([](EditorStateTest& t) {
            EditorState e;
            t.hold(fn::get_preview_rgba);
            t.hold(fn::get_preview_rgba);
            auto first = e.image().refreshPreview();
            auto second = e.image().refreshPreview();
            // Both fetches must have left before the calls are read, so that calls[0] is surely
            // the older one and calls[1] the newer.
            until([&] { return t.calls_->count(fn::get_preview_rgba) == 2; });
            const auto calls = t.calls_->of(fn::get_preview_rgba);
            // The newer fetch is answered with a red 3x2 picture and the older one later with a
            // green 1x1. Size and colour differ, so the checks show which answer was stored.
            t.post(calls[1], previewReply(3, 2, 200, 0, 0));
            test::await(std::move(second));
            t.post(calls[0], previewReply(1, 1, 0, 200, 0));
            test::await(std::move(first));
            // The older future being ready does not rule out work that still waits in the event
            // loop. Settling gives a wrong late store the chance to happen before the picture is
            // checked.
            test::settle();
            QCOMPARE(e.image().previewImage().size(), QSize(3, 2));
            QCOMPARE(e.image().previewImage().pixel(0, 0), qRgb(200, 0, 0));
            QCOMPARE(e.image().previewWidth(), 3);
        });
        // Here the older answer comes first, while no picture is there yet. It must still be
        // thrown away, because a newer fetch was already under way when it arrived; the picture
        // stays null until that one is answered.
        QTest::newRow("a fetch overtaken before its answer stores nothing") << S([](EditorStateTest& t) {
            EditorState e;
            t.hold(fn::get_preview_rgba);
            t.hold(fn::get_preview_rgba);
            auto first = e.image().refreshPreview();
            auto second = e.image().refreshPreview();
            until([&] { return t.calls_->count(fn::get_preview_rgba) == 2; });
            const auto calls = t.calls_->of(fn::get_preview_rgba);
            t.post(calls[0], previewReply(1, 1, 0, 200, 0));
            test::await(std::move(first));
            test::settle();
            QVERIFY(e.image().previewImage().isNull());
            t.post(calls[1], previewReply(3, 2, 200, 0, 0));
            test::await(std::move(second));
            QCOMPARE(e.image().previewImage().size(), QSize(3, 2));
        });
        QTest::newRow("a close during a fetch: the image stays gone") << S([](EditorStateTest& t) {
            EditorState e;
            QVERIFY(test::await(e.image().openImage("/p/a.jpg")));
            QVERIFY(!e.image().previewImage().isNull());
            // Held after the open, whose own fetch has taken the default reply. That is why the
            // wait below expects two fetches and not one.
            t.hold(fn::get_preview_rgba);
            auto fetch = e.image().refreshPreview();
            until([&] { return t.calls_->count(fn::get_preview_rgba) == 2; });
            // The close finishes while the fetch is still out. The 4x4 picture posted afterwards
            // then belongs to no open image, and storing it would bring back a picture that was
            // closed.
            test::await(e.image().closeActiveImage());
            QVERIFY(!e.image().hasImage());
            QVERIFY(e.image().previewImage().isNull());
            t.post(t.calls_->last(fn::get_preview_rgba), previewReply(4, 4));
            test::await(std::move(fetch));
            test::settle();
            QVERIFY(e.image().previewImage().isNull());
            QCOMPARE(e.image().previewWidth(), 0);
        });
        QTest::newRow("curve previews are single-flight: the last curve of a burst travels alone")
            << S([](EditorStateTest& t) {
                   EditorState e;
                   // One hold is enough: the first curve stays in flight, and the call for the
                   // merged curve gets the default answer.
                   t.hold(fn::apply_tone_preview);
                   e.image().applyToneCurvePreview(models::CurveChannel::rgb, {{0, 0}, {0.5, 0.4}, {1, 1}});
                   e.image().applyToneCurvePreview(models::CurveChannel::rgb, {{0, 0}, {0.5, 0.5}, {1, 1}});
                   e.image().applyToneCurvePreview(models::CurveChannel::rgb, {{0, 0}, {0.5, 0.7}, {1, 1}});
                   test::settle();
                   QCOMPARE(t.calls_->count(fn::apply_tone_preview), 1);
                   QCOMPARE(e.image().toneCurve(models::CurveChannel::rgb)[1].y, 0.7);  // the mirror at once
                   t.post(t.calls_->last(fn::apply_tone_preview), ok());
                   idle(e);
                   // Three curves make two calls: 0.4 went out at once, 0.5 was replaced while
                   // waiting, and 0.7 travelled after the first answer.
                   QCOMPARE(t.calls_->count(fn::apply_tone_preview), 2);
                   const QString second = Calls::textAt(t.calls_->last(fn::apply_tone_preview));
                   QVERIFY2(second.contains("[0.5,0.7]") && !second.contains("[0.5,0.5]"), qPrintable(second));
               });
        QTest::newRow("a commit waits for the live call in flight") << S([](EditorStateTest& t) {
            EditorState e;
            t.hold(fn::apply_tone_preview);
            e.image().applyTonePreview({{"exposure", 0.4}}, "Exposure");
            e.image().applyTonePreview({{"exposure", 0.45}}, "Exposure");  // queued, then dropped by the commit
            auto commit = e.image().adjustTone({{"exposure", 0.5}}, "Exposure");
            test::settle();
            QCOMPARE(t.calls_->count(fn::execute_command), 0);
            // This answer is what lets the commit go. The count of live calls stays at one
            // afterwards, so the waiting 0.45 was not sent ahead of the commit or after it.
            t.post(t.calls_->last(fn::apply_tone_preview), ok());
            QVERIFY(test::await(std::move(commit)));
            QCOMPARE(t.calls_->count(fn::apply_tone_preview), 1);
            // sequence() lists the function names separated by blanks, so the positions in the
            // split list give the order of the calls.
            const QString order = t.calls_->sequence();
            QVERIFY2(order.split(' ').indexOf("apply_tone_preview") < order.split(' ').indexOf("execute_command"), qPrintable(order));
        });
        QTest::newRow("a reset queued behind its tap runs after it") << S([](EditorStateTest& t) {
            EditorState e;
            // Only the tap's command is held. The reset waits in the state's own queue, which the
            // count of one command below shows, and takes the default answer once it is sent.
            t.hold(fn::execute_command);
            auto tap = e.image().adjustTone({{"exposure", 0.7}}, "Exposure");
            auto reset = e.image().resetParam("exposure");
            test::settle();
            QCOMPARE(t.calls_->count(fn::execute_command), 1);
            t.post(t.calls_->last(fn::execute_command), ok().text("cmd_1"));
            QVERIFY(test::await(std::move(tap)));
            QVERIFY(test::await(std::move(reset)));
            const auto commands = t.calls_->of(fn::execute_command);
            QCOMPARE(commands.size(), std::size_t(2));
            QVERIFY(Calls::textAt(commands[0]).contains(R"("new_value":0.7)"));
            QVERIFY(Calls::textAt(commands[1]).contains(R"("label":"Reset exposure")"));
            // Had the two commands run the other way round, 0.7 would be left here. The zero shows
            // that the reset had the last word.
            QCOMPARE(e.image().paramValue(u"exposure"), 0.0);
        });
        QTest::newRow("live values during an edit wait for it") << S([](EditorStateTest& t) {
            EditorState e;
            t.hold(fn::execute_command);
            auto commit = e.image().adjustTone({{"contrast", 10}}, "Contrast");
            e.image().applyTonePreview({{"exposure", 0.3}}, "Exposure");
            test::settle();
            // A live call sent now could reach the core in the middle of the commit. The value
            // waits instead and goes out by itself after the commit's answer, with no further move
            // needed.
            QCOMPARE(t.calls_->count(fn::apply_tone_preview), 0);
            t.post(t.calls_->last(fn::execute_command), ok().text("cmd_1"));
            QVERIFY(test::await(std::move(commit)));
            until([&] { return t.calls_->count(fn::apply_tone_preview) == 1; });
            QVERIFY(Calls::textAt(t.calls_->last(fn::apply_tone_preview)).contains(R"("new_value":0.3)"));
        });
        QTest::newRow("opening another image drops the live values of the one on screen") << S([](EditorStateTest& t) {
            EditorState e;
            t.hold(fn::apply_tone_preview);
            e.image().applyTonePreview({{"exposure", 0.4}}, "Exposure");
            e.image().applyTonePreview({{"exposure", 0.8}}, "Exposure");
            // The open waits for the live call that is already out, but not for the queued 0.8.
            // Sent after the open, that value would land on the other image, so it is dropped and
            // the count stays at one.
            auto opened = e.image().openImage("/p/b.jpg");
            test::settle();
            QCOMPARE(t.calls_->count(fn::open_image), 0);
            t.post(t.calls_->last(fn::apply_tone_preview), ok());
            QVERIFY(test::await(std::move(opened)));
            QCOMPARE(t.calls_->count(fn::apply_tone_preview), 1);
        });
        QTest::newRow("two searches in flight: the newer wins, whichever answers last") << S([](EditorStateTest& t) {
            EditorState e;
            t.hold(fn::search_catalog);
            t.hold(fn::search_catalog);
            auto older = e.catalog().refreshCatalog("a");
            auto newer = e.catalog().refreshCatalog("ab");
            until([&] { return t.calls_->count(fn::search_catalog) == 2; });
            const auto calls = t.calls_->of(fn::search_catalog);
            // The newer search is answered first and the older one after it. The list must then
            // hold the entry for "ab" and not be overwritten by the late answer for "a".
            t.post(calls[1], ok().text(R"([{"image_id":2,"file_name":"ab.jpg"}])"));
            test::await(std::move(newer));
            t.post(calls[0], ok().text(R"([{"image_id":1,"file_name":"a.jpg"}])"));
            test::await(std::move(older));
            test::settle();
            QCOMPARE(e.catalog().catalogEntries().size(), std::size_t(1));
            QCOMPARE(e.catalog().catalogEntries()[0].fileName, QString("ab.jpg"));
            QCOMPARE(e.catalog().query(), QString("ab"));
        });
    }
    void races() {
        QFETCH(std::function<void(EditorStateTest&)>, scenario);
        // A failed check inside a scenario returns from its lambda and not from here. That is
        // harmless as long as nothing comes after this line.
        scenario(*this);
    }

    // A 2 s drag at 120 Hz, the core answering each live call 40 ms after it was made: time is the
    // test's own (the replies are held and posted when their moment comes), so the counts do not
    // depend on the machine's speed.
    void aDragFollowsThePointer() {
        EditorState editor;
        // The defaults are replaced, where hold() would cover one call each: a drag makes many
        // live calls and fetches, and all of them must wait for the test's clock.
        fake_->byDefault(fn::apply_tone_preview, Wire(), -1);
        fake_->byDefault(fn::get_preview_rgba, Wire(), -1);
        int changes = 0;
        // Counts the stored pictures. answerFetches compares the count before and after a reply to
        // know that the state has taken it.
        connect(&editor.image(), &services::ImageState::previewChanged, [&] { ++changes; });

        // 240 steps of 8.33 ms make the 2000 ms of the drag. With answers after 40 ms, a call is
        // due at the fifth step after it left: four steps are 33.3 ms, five are 41.7 ms.
        const double kStepMs = 1000.0 / 120.0;
        const int kSteps = 240;
        const double kAnswerMs = 40;
        int liveSent = 0, liveAnswered = 0, maxInFlight = 0, fetchesAnswered = 0;
        // The moment on the test's clock at which the live call now in flight went out; answerLive
        // adds the 40 ms to it. One value is enough as long as one call is in flight, which
        // maxInFlight checks.
        double inFlightSince = 0;
        // Compares the recorded calls with the last known count, so it has to run after each point
        // where a call may have left: after a pointer move and after an answer.
        auto track = [&](double now) {
            const int sent = calls_->count(fn::apply_tone_preview);
            if (sent > liveSent) inFlightSince = now;  // a new call went out at this moment
            liveSent = sent;
            maxInFlight = std::max(maxInFlight, liveSent - liveAnswered);
        };
        // Answers the fetch the state is waiting for, and lets it store the image.
        auto answerFetches = [&] {
            const auto fetches = calls_->of(fn::get_preview_rgba);
            while (fetchesAnswered < int(fetches.size())) {
                const int before = changes;
                post(fetches[std::size_t(fetchesAnswered++)], previewReply(2, 1));
                // Waits until the picture is stored before the next fetch is answered, so that
                // each reply is dealt with by itself and the number of signals stays in step with
                // the replies.
                until([&] { return changes > before; });
            }
        };
        auto answerLive = [&](double now) {
            // Nothing to do when no call is out, or when its 40 ms have not passed yet.
            if (liveSent == liveAnswered || now < inFlightSince + kAnswerMs) return;
            const int before = liveSent;
            post(calls_->last(fn::apply_tone_preview), ok());
            ++liveAnswered;
            // The next call goes out with what was merged meanwhile, or the loop ends.
            until([&] { return calls_->count(fn::apply_tone_preview) > before || !editor.isProcessing(); });
            track(now);
        };

        editor.image().startParamGesture("exposure");
        double now = 0;
        for (int i = 0; i < kSteps; ++i) {
            now = i * kStepMs;
            // Replies that are due are handed over before the pointer moves. The call that follows
            // an answer thus carries the values merged up to the step before, and the new value
            // waits for the next one.
            answerLive(now);
            answerFetches();
            // Rises evenly and ends at exactly 2.0 in the last step, where i + 1 equals kSteps.
            // The checks at the end look for that number.
            editor.image().applyTonePreview({{"exposure", 2.0 * (i + 1) / kSteps}}, "Exposure");
            track(now);
        }
        // Taken before the drain below, so that the fetches made after the pointer stopped do not
        // count towards the drag.
        const int fetchesDuringDrag = calls_->count(fn::get_preview_rgba);
        // The clock runs on without pointer moves until no live call is left. This lets the last
        // merged value go out and be answered before the commit.
        for (now = kSteps * kStepMs; liveSent > liveAnswered; now += kStepMs) {
            answerLive(now);
            answerFetches();
        }
        // From here the core answers at once; the fetches still held get their answers.
        fake_->byDefault(fn::apply_tone_preview, ok());
        // A new default applies to later calls only. The fetches that were made before it keep
        // waiting, so their replies are posted one by one below.
        fake_->byDefault(fn::get_preview_rgba, previewReply(2, 1));
        const int held = calls_->count(fn::get_preview_rgba);
        while (fetchesAnswered < held) post(calls_->of(fn::get_preview_rgba)[std::size_t(fetchesAnswered++)], previewReply(2, 1));
        auto commit = editor.image().adjustTone({{"exposure", 2.0}}, "Exposure");
        QVERIFY(test::await(std::move(commit)));

        qInfo("live calls %d, most in flight %d, fetches during the drag %d", liveSent, maxInFlight, fetchesDuringDrag);
        // The limit is one call at the start and one for each 40 ms of the 2000 ms, 1 + 50 = 51.
        // Traced by steps it comes to 49: calls at steps 0, 5, 10 and so on up to 235 make 48, and
        // the merged rest goes out after the last of them is answered.
        QVERIFY(liveSent <= 51);
        QCOMPARE(maxInFlight, 1);
        // A state that put off its fetches until the pointer stopped would satisfy the other
        // checks but show a frozen picture. At least ten fetches in two seconds rule that out.
        QVERIFY(fetchesDuringDrag >= 10);
        // The last pointer position must reach the core as a live call as well, and must not be
        // lost among the merged values.
        QVERIFY(Calls::textAt(calls_->last(fn::apply_tone_preview)).contains(R"("new_value":2.0)"));
        // The old value is the 0.0 from the start of the gesture, although the previews had
        // already brought the state's value to 2.0.
        QCOMPARE(Calls::textAt(calls_->last(fn::execute_command)),
                 QString(R"({"AdjustTone":{"deltas":[{"param_id":"exposure","old_value":0.0,"new_value":2.0}],"label":"Exposure"}})"));
    }

    // Three live values, the last two while the first is in flight: two calls, the second with
    // the last value alone; the image is fetched after each, and once more 120 ms after the last.
    void liveValuesMergeWhileACallIsInFlight() {
        EditorState editor;
        hold(fn::apply_tone_preview);
        editor.image().applyTonePreview({{"exposure", 0.1}}, "Exposure");
        editor.image().applyTonePreview({{"exposure", 0.2}}, "Exposure");
        editor.image().applyTonePreview({{"exposure", 0.3}, {"contrast", 5}}, "Exposure");
        test::settle();
        QCOMPARE(calls_->count(fn::apply_tone_preview), 1);
        QVERIFY(editor.isProcessing());
        // The control shows the newest value at once, while the core has not even answered the
        // first.
        QCOMPARE(editor.image().paramValue(u"exposure"), 0.3);
        post(calls_->last(fn::apply_tone_preview), ok());
        idle(editor);
        QCOMPARE(calls_->count(fn::apply_tone_preview), 2);
        // The merged call holds one entry per parameter, with 0.2 gone and contrast added. Old and
        // new are equal because a live call takes the old value from the state, which has already
        // moved on.
        QCOMPARE(Calls::textAt(calls_->last(fn::apply_tone_preview)),
                 QString(R"({"AdjustTone":{"deltas":[{"param_id":"exposure","old_value":0.3,"new_value":0.3},{"param_id":"contrast","old_value":5.0,"new_value":5.0}],"label":"Exposure"}})"));
        // One fetch after each call, and the trailing one; then nothing is left to fetch again (no
        // timer of the state runs, no call is out).
        until([&] {
            // The state's timers are found as its children, so a timer without the editor among
            // its parents would escape this check. The three conditions hold together only once
            // the trailing fetch has been made and answered.
            const auto timers = editor.findChildren<QTimer*>();
            return calls_->count(fn::get_preview_rgba) == 3 && core_client::ReplyPorts::instance().openCount() == 0 &&
                   std::none_of(timers.begin(), timers.end(), [](const QTimer* t) { return t->isActive(); });
        });
        QCOMPARE(calls_->count(fn::get_preview_rgba), 3);
    }

    // Each signal tells its own kind of change: a drag tells its value and its pictures and nothing
    // else, so the screens that show neither are not woken; its commit adds the history; an undo
    // tells every value at once.
    void eachChangeTellsWhatChanged() {
        EditorState editor;
        QVERIFY(test::await(editor.image().openImage("/p/a.jpg")));
        // The open must have settled before the spies are attached; its own signals would
        // otherwise be counted as those of the drag.
        idle(editor);
        services::ImageState& image = editor.image();
        services::CatalogState& catalog = editor.catalog();
        QSignalSpy param(&image, &services::ImageState::paramChanged);
        QSignalSpy params(&image, &services::ImageState::paramsChanged);
        QSignalSpy preview(&image, &services::ImageState::previewChanged);
        QSignalSpy history(&image, &services::ImageState::historyChanged);
        // Signals that must stay silent through the drag and its commit. The spies are kept by
        // pointer because QSignalSpy cannot be copied.
        std::vector<std::unique_ptr<QSignalSpy>> quiet;
        for (auto signal : {&services::ImageState::imageChanged, &services::ImageState::cropChanged,
                            &services::ImageState::toolChanged, &services::ImageState::masksChanged,
                            &services::ImageState::paletteChanged})
            quiet.push_back(std::make_unique<QSignalSpy>(&image, signal));
        // A loop of its own, since these are member pointers of another class and cannot stand in
        // one list with those of ImageState.
        for (auto signal : {&services::CatalogState::catalogChanged, &services::CatalogState::stacksChanged,
                            &services::CatalogState::sortChanged})
            quiet.push_back(std::make_unique<QSignalSpy>(&catalog, signal));
        quiet.push_back(std::make_unique<QSignalSpy>(&editor.presets(), &services::PresetsState::presetsChanged));
        quiet.push_back(std::make_unique<QSignalSpy>(&editor, &EditorState::initErrorChanged));

        image.startParamGesture("exposure");
        for (int i = 1; i <= 5; ++i) image.applyTonePreview({{"exposure", 0.1 * i}}, "Exposure");
        idle(editor);
        // Each move tells its value, five in all, even though the live calls behind them are
        // merged into fewer.
        QCOMPARE(param.count(), 5);
        for (const QList<QVariant>& heard : param) QCOMPARE(heard.at(0).toString(), QString("exposure"));
        // The number of pictures depends on how the calls were merged, so at least one is all that
        // can be asked for.
        QVERIFY(preview.count() >= 1);
        QCOMPARE(params.count(), 0);
        QCOMPARE(history.count(), 0);

        QVERIFY(test::await(image.adjustTone({{"exposure", 0.5}}, "Exposure")));
        idle(editor);
        QVERIFY(history.count() >= 1);
        QCOMPARE(params.count(), 0);
        QCOMPARE(param.last().at(0).toString(), QString("exposure"));
        // Checked before the undo, since the promise of silence covers the drag and the commit and
        // not the reading back that follows.
        for (const auto& spy : quiet) QCOMPARE(spy->count(), 0);

        // Scripted this late so that it is the undo that takes it. The undo itself gets the
        // default reply, a zero byte, and the parameters are read back regardless.
        fake_->script(fn::get_active_params, ok().u8(1).text(R"({"exposure":0.0})"));
        test::await(image.undo());
        QCOMPARE(params.count(), 1);
        QCOMPARE(image.paramValue(u"exposure"), 0.0);
    }

    // The busy indicator waits 300 ms of one render before it shows.
    void theBusyIndicatorWaitsForASlowRender() {
        EditorState editor;
        hold(fn::execute_command);
        auto commit = editor.image().adjustTone({{"exposure", 1}}, "Exposure");
        QVERIFY(editor.isProcessing());
        // The two flags part here: the edit counts as processing at once, but the indicator does
        // not show yet. A quick edit would otherwise make it flicker.
        QVERIFY(!editor.showBusyIndicator());
        QTRY_VERIFY_WITH_TIMEOUT((editor.showBusyIndicator()), test::kStateTimeoutMs);
        post(calls_->last(fn::execute_command), ok().text("cmd_1"));
        QVERIFY(test::await(std::move(commit)));
        // The indicator goes as soon as the edit is done, with no delay of its own.
        QVERIFY(!editor.showBusyIndicator());
        QVERIFY(!editor.isProcessing());
    }

    // Answers that arrive after the state was destroyed are dropped; whoever awaited gets an error.
    void answersAfterTheStateHasGone_data() {
        QTest::addColumn<int>("function");
        QTest::addColumn<std::function<async::Future<QString>(EditorState&)>>("start");
        QTest::addColumn<QString>("result");
        using Start = std::function<async::Future<QString>(EditorState&)>;
        // Turns the outcome into a text so that all rows share one type. The future is taken by
        // value and lives in the coroutine's frame; the lambda captures nothing, since captures
        // would belong to the closure object and could be gone when the coroutine resumes.
        auto outcome = [](async::Future<services::Outcome<void>> f) -> async::Future<QString> {
            auto r = co_await std::move(f);
            co_return r ? QString("done") : r.error();
        };
        // A future without a value has no place for an error, so for these calls the test can only
        // ask that it still completes and does not leave its awaiter hanging.
        auto plain = [](async::Future<void> f) -> async::Future<QString> {
            co_await std::move(f);
            co_return QString("done");
        };
        QTest::newRow("an open") << int(fn::open_image) << Start([=](EditorState& e) { return outcome(e.image().openImage("/p/a.jpg")); })
                                 << "the editor state is gone";
        QTest::newRow("a fetch") << int(fn::get_preview_rgba) << Start([=](EditorState& e) { return plain(e.image().refreshPreview()); }) << "done";
        QTest::newRow("a commit") << int(fn::execute_command)
                                  << Start([=](EditorState& e) { return outcome(e.image().adjustTone({{"exposure", 1}}, "E")); })
                                  << "the editor state is gone";
        QTest::newRow("a live call") << int(fn::apply_tone_preview) << Start([=](EditorState& e) {
            e.image().applyTonePreview({{"exposure", 1}}, "E");
            // An edit waits behind it.
            return outcome(e.image().adjustTone({{"contrast", 1}}, "C"));
        }) << "the editor state is gone";
        // The first edit is held and let go of; the returned future belongs to the reset, which is
        // still in the queue when the state is destroyed.
        QTest::newRow("an edit queued behind a held one") << int(fn::execute_command) << Start([=](EditorState& e) {
            async::detach(e.image().adjustTone({{"exposure", 1}}, "E"));
            return outcome(e.image().resetParam("exposure"));
        }) << "the editor state is gone";
        QTest::newRow("a search") << int(fn::search_catalog) << Start([=](EditorState& e) { return plain(e.catalog().refreshCatalog("x")); })
                                  << "done";
        QTest::newRow("a history refresh") << int(fn::get_history_summary)
                                           << Start([=](EditorState& e) { return plain(e.image().refreshHistory()); }) << "done";
        QTest::newRow("an undo") << int(fn::undo) << Start([=](EditorState& e) { return plain(e.image().undo()); }) << "done";
        QTest::newRow("a palette") << int(fn::extract_image_palette) << Start([=](EditorState& e) { return plain(e.image().refreshPalette()); })
                                   << "done";
        QTest::newRow("the user presets") << int(fn::list_presets)
                                          << Start([=](EditorState& e) { return plain(e.presets().refreshUserPresets()); }) << "done";
        QTest::newRow("a single export") << int(fn::export_image) << Start([=](EditorState& e) {
            return outcome(e.output().exportImage("png", "img_1", "/out/a.png"));
        }) << "the editor state is gone";
    }
    void answersAfterTheStateHasGone() {
        QFETCH(int, function);
        QFETCH(std::function<async::Future<QString>(EditorState&)>, start);
        QFETCH(QString, result);
        // Created with new because it has to be destroyed in the middle of the test, while its
        // call is still out.
        auto* editor = new EditorState();
        hold(function);
        auto f = start(*editor);
        // The call must have left before the state goes; deleting earlier would test a request
        // that was not yet made.
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(function) > 0), test::kStateTimeoutMs);
        delete editor;
        // The ports outlive the state, so the late reply can still be delivered. A fetch gets a
        // proper picture, so that it is the missing state and not a malformed reply that keeps it
        // from being stored; the others get a plain text.
        post(calls_->last(function), function == fn::get_preview_rgba ? previewReply(2, 1) : ok().text("x"));
        QCOMPARE(test::await(std::move(f)), result);
        // Gives work that still refers to the deleted state the chance to run inside this test,
        // where a crash would point to the right row.
        test::settle();
    }

    // ---- what the state reads back ----

    void historyIndexFollowsUndo_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("undoable");
        QTest::addColumn<int>("row");
        // The core reports index 0 both when nothing was applied and when the first entry is the
        // current one. can_undo tells them apart: index 0 gives row -1 if nothing can be undone
        // and row 0 if something can.
        QTest::newRow("nothing applied") << 0 << false << -1;
        QTest::newRow("the first entry") << 0 << true << 0;
        QTest::newRow("the fourth entry") << 3 << true << 3;
    }
    void historyIndexFollowsUndo() {
        QFETCH(int, index);
        QFETCH(bool, undoable);
        QFETCH(int, row);
        // The list holds one entry in each row, even where the index is 3. The index is passed on
        // as the core gave it and is not cut to the length of the list.
        fake_->script(fn::get_history_summary, ok().text(R"([{"command_id":"cmd_1","label":"Exposure","timestamp":"2024-05-01T12:00:00+00:00"}])"));
        fake_->script(fn::can_undo, ok().u8(undoable));
        fake_->script(fn::can_redo, ok().u8(1));
        fake_->script(fn::current_history_index, ok().u32(std::uint32_t(index)));
        EditorState editor;
        test::await(editor.image().refreshHistory());
        QCOMPARE(editor.image().historyIndex(), row);
        QVERIFY(editor.image().canRedo());
        QCOMPARE(editor.image().historyEntries().size(), std::size_t(1));
        QCOMPARE(editor.image().historyEntries()[0].label, QString("Exposure"));
    }

    // Undo reads every control back from the core: the engine's member names for grading and
    // sharpening, the curves (an unreadable point skipped, one point the identity) and the crop.
    void undoReadsTheParametersBack() {
        // The reply mixes good and bad members on purpose: cg_shadow_hue and sharpening_amount are
        // the core's names for cg_shadows_hue and sharpening, exposure is an integer, not_a_param
        // is unknown, and two of the curves are malformed.
        fake_->script(fn::get_active_params,
                      ok().u8(1).text(R"({"temperature":4.0,"exposure":1,"cg_shadow_hue":210.0,"cg_blending":40.0,"sharpening_amount":25.0,"hsl_red_hue":-12.5,"not_a_param":3,"tone_curve_points":[[0.0,0.0],[0.5,"x"],[1.0,1.0]],"tone_curve_r":[[0.2,0.3]],"tone_curve_g":"none","crop_left":0.1,"crop_top":0.2,"crop_right":0.9,"crop_bottom":0.7,"rotation":90.0,"flip_horizontal":true,"flip_vertical":false})"));
        EditorState editor;
        editor.image().setAllParams({{"contrast", 7}});
        // A commit that succeeds does not read the parameters, so the scripted reply is still
        // there for the undo. The green curve set here must survive it, since the reply gives
        // "none" where a list is expected.
        QVERIFY(test::await(editor.image().commitToneCurve(models::CurveChannel::green, {{0, 0.2}, {1, 1}})));
        test::await(editor.image().undo());
        QCOMPARE(editor.image().paramValue(u"exposure"), 1.0);
        QCOMPARE(editor.image().paramValue(u"temperature"), 4.0);
        QCOMPARE(editor.image().paramValue(u"cg_shadows_hue"), 210.0);
        QCOMPARE(editor.image().paramValue(u"cg_blending"), 40.0);
        QCOMPARE(editor.image().paramValue(u"sharpening"), 25.0);
        QCOMPARE(editor.image().paramValue(u"hsl_red_hue"), -12.5);
        QCOMPARE(editor.image().paramValue(u"contrast"), 7.0);  // absent: kept
        QCOMPARE(editor.image().paramValue(u"not_a_param"), 0.0);
        // The middle point has a text for its y and is skipped by itself; the two good points
        // stay.
        QCOMPARE(editor.image().toneCurve(models::CurveChannel::rgb), (models::CurvePoints{{0, 0}, {1, 1}}));
        QCOMPARE(editor.image().toneCurve(models::CurveChannel::red), models::identityCurve());
        QCOMPARE(editor.image().toneCurve(models::CurveChannel::green), (models::CurvePoints{{0, 0.2}, {1, 1}}));  // not a list
        // The core gives the edges and the state keeps a corner and a size: the width is 0.9 - 0.1
        // = 0.8 and the height 0.7 - 0.2 = 0.5. The latter is not exact in binary, hence the
        // tolerance.
        const models::CropState crop = editor.image().appliedCrop();
        QCOMPARE(crop.x, 0.1);
        QCOMPARE(crop.width, 0.8);
        QVERIFY(std::abs(crop.height - 0.5) < 1e-12);
        QCOMPARE(crop.degrees, 90.0);
        QVERIFY(crop.flipHorizontal);
        // Fixes the order after an undo: the parameters first, then the picture, then the history
        // with its two flags and its index.
        QVERIFY(calls_->sequence().endsWith(
            "undo get_active_params get_preview_rgba get_history_summary can_undo can_redo current_history_index"));
    }

    // Each image shows its own edits: opening reads them from the core, never carrying the last
    // image's over, and finds the image's catalog entry by its path.
    void openingReadsTheImagesOwnEdits() {
        // Scripted replies of one function are used up in order, so the first set serves a.jpg and
        // the second b.jpg. The palette and the catalog are scripted once, and the second open
        // gets their empty defaults.
        fake_->script(fn::open_image, ok().text("img_1"));
        fake_->script(fn::get_active_image_info, ok().u8(1).text(R"({"file_name":"a.jpg","height":2,"image_id":"img_1","width":3})"));
        fake_->script(fn::get_active_params, ok().u8(1).text(R"({"exposure":1.5,"contrast":20.0})"));
        fake_->script(fn::extract_image_palette, ok().i32(1).u8(0).u8(128).u8(255).text("#0080ff").f64(0.5));
        fake_->script(fn::search_catalog, ok().text(R"([{"image_id":41,"file_path":"/p/a.jpg","file_name":"a.jpg"}])"));
        fake_->script(fn::open_image, ok().text("img_2"));
        fake_->script(fn::get_active_image_info, ok().u8(1).text(R"({"file_name":"b.jpg","height":2,"image_id":"img_2","width":3})"));
        fake_->script(fn::get_active_params, ok().u8(1).text(R"({"exposure":0.0,"contrast":0.0})"));
        EditorState editor(std::make_unique<FakeMasks>());
        QVERIFY(test::await(editor.image().openImage("/p/a.jpg")));
        QCOMPARE(editor.image().fileName().value_or(""), QString("a.jpg"));
        QCOMPARE(editor.image().paramValue(u"exposure"), 1.5);
        QCOMPARE(editor.image().currentPalette().size(), std::size_t(1));
        QVERIFY(editor.catalog().activeCatalogEntry());
        // The core sends the id as a number and the state keeps it as text, so 41 is compared as
        // "41".
        QCOMPARE(editor.catalog().activeCatalogEntry()->imageId, QString("41"));
        QVERIFY(!editor.image().previewImage().isNull());
        // Leaves a mask on the first image, so that the check after the second open has something
        // that could wrongly be carried over.
        test::await(editor.image().selectSubject());
        QCOMPARE(editor.image().maskLayers().size(), std::size_t(1));

        QVERIFY(test::await(editor.image().openImage("/p/b.jpg")));
        QCOMPARE(editor.image().activeImageId().value_or(""), QString("img_2"));
        QCOMPARE(editor.image().paramValue(u"exposure"), 0.0);
        QCOMPARE(editor.image().paramValue(u"contrast"), 0.0);
        QVERIFY(editor.image().maskLayers().empty());  // the first image's masks are not this one's
        QVERIFY(!editor.catalog().activeCatalogEntry());  // the catalog was listed again: b.jpg is not in it
        // Opening another image over the first makes no release call; that belongs to closing.
        QCOMPARE(calls_->count(fn::release_image), 0);
    }

    // A commit the core refuses (its catalog write failed and it took the edit back) leaves the
    // state showing what the core holds, not the value the slider reached.
    void aRefusedCommitShowsWhatTheCoreHolds() {
        fake_->script(fn::open_image, ok().text("img_1"));
        fake_->script(fn::get_active_params, ok().u8(1).text(R"({"exposure":0.5})"));
        EditorState editor(std::make_unique<FakeMasks>());
        QVERIFY(test::await(editor.image().openImage("/p/a.jpg")));
        QCOMPARE(editor.image().paramValue(u"exposure"), 0.5);
        // A status byte of 1 marks a failure and the error text follows it, in place of the reply
        // that ok() starts.
        fake_->script(fn::execute_command, Wire().u8(1).text("Command execution failed: database is locked"));
        // A second script, since the open used up the first. It answers the read that follows the
        // refusal, and without it the default would say that no parameters are there.
        fake_->script(fn::get_active_params, ok().u8(1).text(R"({"exposure":0.5})"));
        // Has to come before the call that logs. The text and the level must match, and the test
        // fails if the message does not appear, so this also checks what is logged.
        QTest::ignoreMessage(QtInfoMsg, "Command failed: Command execution failed: database is locked");
        const auto refused = test::await(editor.image().adjustTone({{"exposure", 1.25}}, "Exposure"));
        QVERIFY(!refused);
        // The slider had reached 1.25. The value read back replaces it, so the control does not go
        // on showing an edit that the core has not kept.
        QCOMPARE(editor.image().paramValue(u"exposure"), 0.5);
        QVERIFY(calls_->sequence().contains("execute_command get_active_params"));
    }

    // An open asks for the image's name, parameters, picture, history and palette at once, so that
    // the core answers them side by side; it ends only when the last is in, and a close queued
    // behind it waits for that.
    void anOpenReadsItsImageSideBySide() {
        // The five reads that an open starts together. can_undo, can_redo and
        // current_history_index are not among them, as they come after the history summary.
        const int reads[] = {fn::get_active_image_info, fn::get_active_params, fn::get_preview_rgba, fn::get_history_summary, fn::extract_image_palette};
        for (int f : reads) hold(f);
        hold(fn::release_image);  // so that the close cannot take the picture away before it is checked
        EditorState editor;
        auto opened = editor.image().openImage("/p/a.jpg");
        auto closed = editor.image().closeActiveImage();
        // All five are out while none has been answered. Reads made one after another would stop
        // at the first, and this wait would run into its timeout.
        QTRY_VERIFY_WITH_TIMEOUT((std::all_of(std::begin(reads), std::end(reads), [&](int f) { return calls_->count(f) == 1; })), test::kStateTimeoutMs);
        // The picture, the slowest, last: everything else is in and the open still waits for it.
        for (int f : {fn::extract_image_palette, fn::get_history_summary, fn::get_active_params, fn::get_active_image_info})
            post(calls_->last(f), f == fn::extract_image_palette ? ok().i32(0) : f == fn::get_history_summary ? ok().text("[]") : ok().u8(0));
        // The index is the last call of the history's own chain, so once it is made the rest of
        // the open has had its answers and only the picture is missing.
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::current_history_index) == 1), test::kStateTimeoutMs);
        test::settle();
        QVERIFY(!opened.isReady());
        // The close was asked for long before, but it has not begun: releasing now would take the
        // image from under an open that is still reading it.
        QCOMPARE(calls_->count(fn::release_image), 0);
        post(calls_->last(fn::get_preview_rgba), previewReply(3, 2));
        QVERIFY(test::await(std::move(opened)));
        QCOMPARE(editor.image().previewImage().size(), QSize(3, 2));
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::release_image) == 1), test::kStateTimeoutMs);
        post(calls_->last(fn::release_image), ok().u8(1));
        test::await(std::move(closed));
        // The close asks for no picture of its own, so the one fetch of the open remains the
        // total.
        QCOMPARE(calls_->count(fn::get_preview_rgba), 1);
    }

    void closingWithNoImageCallsNothing() {
        EditorState editor;
        test::await(editor.image().closeActiveImage());
        QCOMPARE(fake_->callCount(), 0);
    }

    void aPreviewShorterThanItsSizeIsRefused() {
        // The reply claims 4x4 pixels, which need 4 * 4 * 4 = 64 bytes, but brings 8. Taking its
        // word for the size would make the image read past the end of the buffer.
        fake_->script(fn::get_preview_rgba, ok().u8(1).u32(4).u32(4).i32(8).u64(0));
        EditorState editor;
        QTest::ignoreMessage(QtInfoMsg, "Preview refresh failed: the preview holds fewer bytes than its size needs");
        test::await(editor.image().refreshPreview());
        QVERIFY(editor.image().previewImage().isNull());
    }

    // The preview image reads the fetched bytes where they are, as Qt reads RGBA8888, and keeps
    // them alive for as long as a copy of the image lives (bytes off a 4-byte boundary are copied);
    // bytes short of the size give no image.
    void thePreviewImageReadsItsBytesInPlace_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("translucent");
        // The odd width and the single pixel would show a row length rounded up or computed with
        // something other than four bytes per pixel.
        QTest::newRow("opaque") << 37 << 5 << false;
        QTest::newRow("one pixel") << 1 << 1 << false;
        QTest::newRow("translucent") << 9 << 4 << true;
    }
    void thePreviewImageReadsItsBytesInPlace() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, translucent);
        QByteArray rgba(width * height * 4, Qt::Uninitialized);
        // A generator with a fixed start gives the same bytes in each run, so a failure can be
        // repeated. The unsigned arithmetic wraps by definition, and the top byte is the one used.
        std::uint32_t seed = 12345;
        for (int i = 0; i < rgba.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            rgba[i] = char(seed >> 24);
            // The fourth byte of a pixel is its alpha. It is forced to 255 for the opaque rows and
            // left as generated for the translucent one.
            if (i % 4 == 3 && !translucent) rgba[i] = char(255);
        }
        // The reference is Qt's own reading of the same bytes, copied so that it shares no memory
        // with the image under test.
        const QImage expected =
            QImage(reinterpret_cast<const uchar*>(rgba.constData()), width, height, width * 4, QImage::Format_RGBA8888)
                .copy();
        auto bytes = std::make_shared<const QByteArray>(rgba);
        const uchar* where = reinterpret_cast<const uchar*>(bytes->constData());
        QImage image = services::ImageState::decodePreviewPixels(bytes, width, height);
        // Drops the test's own reference, so from here on the image alone keeps the bytes alive.
        // If it did not, the comparisons below would read freed memory.
        bytes.reset();
        QCOMPARE(image.format(), QImage::Format_RGBA8888);
        // The same address shows that nothing was copied. constBits() is used because bits() could
        // detach the image and give it a new buffer.
        QCOMPARE(image.constBits(), where);
        QCOMPARE(image, expected);
        // Bytes off a 4-byte boundary, as image rows must not be, are copied.
        QByteArray shifted(rgba.size() + 1, Qt::Uninitialized);
        std::memcpy(shifted.data() + 1, rgba.constData(), std::size_t(rgba.size()));
        // fromRawData does not copy, so the array keeps the address one byte past the start of
        // shifted. It also does not own the bytes: shifted has to outlive it.
        const auto off = std::make_shared<const QByteArray>(QByteArray::fromRawData(shifted.constData() + 1, rgba.size()));
        const QImage copied = services::ImageState::decodePreviewPixels(off, width, height);
        QVERIFY(reinterpret_cast<std::uintptr_t>(copied.constBits()) % 4 == 0);
        QCOMPARE(copied, expected);
        const auto shorter = std::make_shared<const QByteArray>(rgba.left(rgba.size() - 1));
        // One byte short is already refused, as the last row would be incomplete. Null bytes and a
        // width of zero likewise give a null image and not a crash.
        QVERIFY(services::ImageState::decodePreviewPixels(shorter, width, height).isNull());
        QVERIFY(services::ImageState::decodePreviewPixels(nullptr, width, height).isNull());
        QVERIFY(services::ImageState::decodePreviewPixels(shorter, 0, height).isNull());
    }

    // Each fetch shows its own picture; a picture a caller kept keeps its pixels.
    void successivePreviewsShowTheirOwnPixels() {
        EditorState editor;
        QImage kept;
        // Four shades in a row, so that a picture still showing the previous buffer is found at
        // the next step. The pixel read is the last one, in the corner at (2, 199), where a partly
        // stored picture would show.
        for (int shade : {40, 80, 120, 160}) {
            fake_->script(fn::get_preview_rgba, previewReply(3, 200, std::uint8_t(shade), 0, 0));
            test::await(editor.image().refreshPreview());
            QCOMPARE(editor.image().previewImage().pixel(2, 199), qRgb(shade, 0, 0));
            // Copying a QImage shares its pixels. The check after the loop thus fails if a later
            // fetch writes into the buffer of an earlier one.
            if (shade == 40) kept = editor.image().previewImage();
        }
        QCOMPARE(kept.pixel(2, 199), qRgb(40, 0, 0));
    }

    void thePreviewIsReadForPainting() {
        fake_->script(fn::get_preview_rgba, previewReply(3, 2, 255, 128, 0));
        EditorState editor;
        test::await(editor.image().refreshPreview());
        QCOMPARE(editor.image().previewImage().format(), QImage::Format_RGBA8888);
        QCOMPARE(editor.image().previewImage().pixel(2, 1), qRgb(255, 128, 0));
        // The raw pixels are kept beside the image: 3 * 2 pixels of 4 bytes make 24.
        QCOMPARE(editor.image().previewPixels()->size(), 3 * 2 * 4);
        const services::PreviewPixels pixels = editor.image().resolvePreviewPixels();
        QCOMPARE(pixels.width, 3);
        // Byte 1 is the green of the first pixel. QByteArray holds char, which may be signed, so
        // 128 is converted to char for the comparison.
        QCOMPARE(pixels.bytes->at(1), char(128));
    }

    // ---- masks ----

    void selectionsAddLayers() {
        auto masks = std::make_unique<FakeMasks>();
        // The reference is taken before the pointer is moved into the editor, which owns the
        // coordinator from then on; it must not be used once the editor is gone.
        FakeMasks& coordinator = *masks;
        EditorState editor(std::move(masks));
        QTest::ignoreMessage(QtInfoMsg, "Select Subject skipped: preview pixels are unavailable");
        // An empty optional stands for "no layer" and is not an error. The state then leaves the
        // active layer unset and ends its processing.
        coordinator.next = FakeMasks::Result(std::nullopt);
        test::await(editor.image().selectSubject());
        // With no preview fetched yet, the coordinator is asked all the same, with a size of zero
        // and no bytes.
        QCOMPARE(coordinator.asked.back(), QString("subject 0x0 -1 bytes"));
        QVERIFY(!editor.image().activeMaskLayer());
        QVERIFY(!editor.isProcessing());

        test::await(editor.image().refreshPreview());
        // An error, unlike the empty result above. It is logged with the name of the selection
        // kind, and the layers checked further down do not include it.
        coordinator.next = FakeMasks::Result(std::unexpected(QString("no model")));
        QTest::ignoreMessage(QtInfoMsg, "Select bodySkin failed: no model");
        test::await(editor.image().selectBodyPart(services::MaskSelectionKind::bodySkin));
        QCOMPARE(coordinator.asked.back(), QString("bodySkin 2x1 8 bytes"));

        QSignalSpy changed(&editor.image(), &services::ImageState::masksChanged);
        test::await(editor.image().selectPoint({0.5, 0.5}));
        test::await(editor.image().selectBackground());
        QCOMPARE(editor.image().maskLayers().size(), std::size_t(2));
        // A copy of the list, so the ids can still be compared after the layers themselves were
        // deleted.
        const auto layers = editor.image().maskLayers();
        QVERIFY(layers[0].id != layers[1].id);  // unique within a millisecond too
        QCOMPARE(editor.image().activeMaskId().value_or(""), layers[1].id);
        until([&] { return editor.image().activeMaskLayer()->image.has_value(); });  // the overlay, built off the UI thread
        QCOMPARE(qAlpha(editor.image().activeMaskLayer()->image->pixel(1, 0)), 255);

        // Inverting and deleting reach the core's layer; the active layer moves to the last one left.
        editor.image().invertActiveMask();
        QVERIFY(editor.image().activeMaskLayer()->inverted);
        // Inverting builds the overlay anew away from the UI thread, so the pixel is read after
        // the image is there. The right pixel turns from 255 to 0.
        QTRY_VERIFY_WITH_TIMEOUT((editor.image().activeMaskLayer()->image.has_value()), test::kStateTimeoutMs);
        QCOMPARE(qAlpha(editor.image().activeMaskLayer()->image->pixel(1, 0)), 0);
        editor.image().deleteActiveMask();
        QCOMPARE(editor.image().activeMaskId().value_or(""), layers[0].id);
        // The state's own list changes at once, while the calls to the core follow later; they are
        // looked at after the state has settled.
        idle(editor);
        QCOMPARE(Calls::textAt(calls_->last(fn::invert_layer)), "core_" + layers[1].id);
        QCOMPARE(Calls::textAt(calls_->last(fn::delete_layer)), "core_" + layers[1].id);
        editor.image().deleteActiveMask();
        QVERIFY(!editor.image().activeMaskId());
        QVERIFY(!editor.image().activeMaskLayer());
        editor.image().deleteActiveMask();  // nothing left: nothing happens
        idle(editor);

        // A layer the core does not hold changes only the overlay.
        models::MaskLayer local;
        local.id = "mask_local";
        editor.image().addMaskLayer(local);
        // Settling first and then counting means that any call found afterwards was caused by the
        // update below.
        const int before = fake_->callCount();
        editor.image().updateActiveMaskParams({{"exposure", 2}, {"vibrance", 9}});
        idle(editor);
        // Exposure changes the layer. Vibrance is not one of its values and must not slip through
        // to the image's own parameter, which stays at 0.
        QCOMPARE(editor.image().activeMaskLayer()->exposure, 2.0);
        QCOMPARE(editor.image().paramValue(u"vibrance"), 0.0);
        QCOMPARE(fake_->callCount(), before);
    }

    void activeMaskLayerFallsBackToTheLast() {
        EditorState editor;
        models::MaskLayer a, b;
        a.id = "a";
        b.id = "b";
        editor.image().addMaskLayer(a);
        editor.image().addMaskLayer(b);
        QCOMPARE(editor.image().activeMaskLayer()->id, QString("b"));
        // Two deletions for two layers. The first leaves "a" as the last one, the second leaves
        // none, and then no active layer is reported.
        editor.image().deleteActiveMask();
        editor.image().deleteActiveMask();
        QVERIFY(!editor.image().activeMaskLayer());
        // The overlay is shown to begin with, so a single toggle hides it.
        editor.image().toggleMaskOverlay();
        QVERIFY(!editor.image().showMaskOverlay());
    }

    // ---- palette and harmony ----

    void harmonyLooks() {
        EditorState editor;
        // An unknown look counts as success and does nothing, so a caller cannot tell it from an
        // applied one by the result.
        QVERIFY(test::await(editor.image().applyHarmonyPreset("no_such_look")));
        QCOMPARE(fake_->callCount(), 0);
        QVERIFY(test::await(editor.image().applyHarmonyPreset("moody_warm")));
        // Six values go out as one command, so a single undo takes the whole look back.
        QCOMPARE(Calls::textAt(calls_->last(fn::execute_command)),
                 QString(R"({"AdjustTone":{"deltas":[{"param_id":"cg_shadows_hue","old_value":0.0,"new_value":35.0},{"param_id":"cg_shadows_saturation","old_value":0.0,"new_value":30.0},{"param_id":"cg_highlights_hue","old_value":0.0,"new_value":45.0},{"param_id":"cg_highlights_saturation","old_value":0.0,"new_value":25.0},{"param_id":"temperature","old_value":0.0,"new_value":8.0},{"param_id":"shadows","old_value":0.0,"new_value":15.0}],"label":"Harmony: moody_warm"}})"));
        QCOMPARE(calls_->sequence().section(' ', -1), QString("extract_image_palette"));  // the palette again

        // The first colour's hue is 200: the highlights take 20.
        fake_->script(fn::extract_image_palette, ok().i32(2).u8(0).u8(170).u8(255).text("#00aaff").f64(0.6).u8(255).u8(0).u8(0).text("#ff0000").f64(0.4));
        // Red 0, green 170 and blue 255 give a hue of 60 * (4 - 170 / 255) = 200. Its opposite is
        // 200 + 180 = 380, which wraps to 20. The old value of 45 is what moody_warm left behind.
        QVERIFY(test::await(editor.image().autoHarmonize()));
        QVERIFY(Calls::textAt(calls_->last(fn::execute_command)).contains(R"({"param_id":"cg_highlights_hue","old_value":45.0,"new_value":20.0})"));
        QCOMPARE(editor.image().currentPalette()[0].hex(), QString("#00aaff"));

        const int calls = fake_->callCount();
        fake_->script(fn::extract_image_palette, ok().i32(0));
        QVERIFY(test::await(editor.image().autoHarmonize()));  // no colours: nothing is committed
        // The one further call is the request for the palette; no command follows it.
        QCOMPARE(fake_->callCount(), calls + 1);
    }

    // ---- catalog, stacks, presets ----

    void catalogChanges() {
        EditorState editor;
        test::await(editor.catalog().refreshCatalog());
        QVERIFY(editor.catalog().sortInitialized());
        const int before = fake_->callCount();
        // The same field, direction and text as before. The empty text counts as equal to the
        // missing one of the first search, although a blank would not.
        test::await(editor.catalog().setSortField(models::CatalogSortField::captureTime, true, ""));
        QCOMPARE(fake_->callCount(), before);  // nothing changed: no search

        fake_->script(fn::list_groups, ok().text(R"([{"expanded":false,"group_id":3,"member_image_ids":[5],"primary_image_id":4}])"));
        test::await(editor.catalog().refreshGroups());
        QSignalSpy changed(&editor.catalog(), &services::CatalogState::stacksChanged);
        // Not awaited yet, so the two checks below see the state before the core's answer has been
        // taken: the group is already open and the change was told once.
        auto stacked = editor.catalog().setStackState("3", true);
        QVERIFY(editor.catalog().groups()[0].expanded);  // at once, before the core answers
        QCOMPARE(changed.count(), 1);
        QVERIFY(test::await(std::move(stacked)));
        QCOMPARE(FakeCore::dataHex(calls_->last(fn::set_stack_state)), Wire().u64(3).u8(1).hex());
        // "x" is no number and is sent as 0. The group with the id 3 is left as it was.
        QVERIFY(test::await(editor.catalog().setStackState("x", false)));  // no such group: only the core is told
        QCOMPARE(FakeCore::dataHex(calls_->last(fn::set_stack_state)), Wire().u64(0).u8(0).hex());
        QVERIFY(editor.catalog().groups()[0].expanded);

        fake_->script(fn::get_thumbnail, Wire().u8(1).text("gone"));
        QTest::ignoreMessage(QtInfoMsg, "Thumbnail failed: gone");
        // The id is read as decimal in spite of its leading zeros, giving 42; read as octal it
        // would be 34.
        QVERIFY(!test::await(editor.catalog().getThumbnail("0042")));
        QCOMPARE(FakeCore::dataHex(calls_->last(fn::get_thumbnail)), Wire().u64(42).hex());
    }

    void presets() {
        EditorState editor;
        fake_->script(fn::list_presets, ok().text(R"([{"preset_id":3,"name":"Warm","updated_at":5}])"));
        test::await(editor.presets().refreshUserPresets());
        QCOMPARE(editor.presets().userPresets().size(), std::size_t(1));
        // The reply names no category, so the state adds "User" itself.
        QCOMPARE(editor.presets().userPresets()[0].category, QString("User"));

        // The conversion succeeded as a call, but its result lacks the settings. The import must
        // stop there, or an empty preset would be saved under the given name.
        fake_->script(fn::xmp_import, ok().text(R"({"report":{"converted":[],"unsupported":[]}})"));
        QTest::ignoreMessage(QtInfoMsg, R"(Failed to import XMP: the XMP conversion holds no "settings" object)");
        QVERIFY(!test::await(editor.presets().importXmpPreset("Film", "<x/>")));
        QCOMPARE(calls_->count(fn::save_preset), 0);
        fake_->script(fn::xmp_import, ok().text(R"({"report":{"converted":[],"unsupported":[]},"settings":{"basic_tone":{"exposure":0.5},"schema_version":1}})"));
        QVERIFY(test::await(editor.presets().importXmpPreset("Film", "<x/>")));
        // Only the settings object is stored, without the report, and its text is passed on as it
        // came, including members the state itself does not use. The offset again skips a name of
        // four letters.
        QCOMPARE(Calls::textAt(calls_->last(fn::save_preset), 4 + 4), QString(R"({"basic_tone":{"exposure":0.5},"schema_version":1})"));

        // A user preset applies as one history entry with every setting of its look.
        fake_->script(fn::load_preset, ok().u8(1).text(R"({"schema_version":1,"preset":{"preset_id":3,"name":"Warm","settings":{"basic_tone":{"exposure":0.5},"color_grading":{"blending":40},"tone_curve":{"points":[[0,0],[0.5,0.7],[1,1]]}},"created_at":1,"updated_at":5}})"));
        // The stored look is nested, and applying it flattens it into parameter ids:
        // color_grading.blending becomes cg_blending, going from its neutral 50.0 to 40.0, and the
        // curve's points become tone_curve_points.
        QVERIFY(test::await(editor.presets().applyUserPreset(3)));
        const QString applied = Calls::textAt(calls_->last(fn::execute_command));
        QVERIFY(applied.contains(R"({"param_id":"exposure","old_value":0.0,"new_value":0.5})"));
        QVERIFY(applied.contains(R"({"param_id":"cg_blending","old_value":50.0,"new_value":40.0})"));
        QVERIFY(applied.contains(R"("new_value":[[0.0,0.0],[0.5,0.7],[1.0,1.0]])"));
        QVERIFY(applied.endsWith(R"("label":"Apply Preset"}})"));
        // After the commit the controls follow the preset, which sets it apart from the hover
        // preview tested below.
        QCOMPARE(editor.image().paramValue(u"cg_blending"), 40.0);
        QCOMPARE(editor.image().toneCurve(models::CurveChannel::rgb)[1].y, 0.7);

        // The zero byte means that there is no such preset. The call itself succeeded, so the
        // state has to make the error out of it.
        fake_->script(fn::load_preset, ok().u8(0));
        QTest::ignoreMessage(QtInfoMsg, "Failed to apply preset: no preset has the id 9");
        QVERIFY(!test::await(editor.presets().applyUserPreset(9)));
    }

    // Hovering a look previews it without touching the controls; leaving puts the controls' values back.
    void hoverPreviewRestores() {
        EditorState editor;
        editor.image().setAllParams({{"exposure", 0.25}});
        editor.image().previewPreset({{"exposure", 1.0}, {"contrast", 30}});
        idle(editor);
        QCOMPARE(editor.image().paramValue(u"exposure"), 0.25);
        // The old value here is the control's 0.0 and not the previewed 30. In a drag both sides
        // are equal, because there the control has moved too.
        QVERIFY(Calls::textAt(calls_->last(fn::apply_tone_preview)).contains(R"({"param_id":"contrast","old_value":0.0,"new_value":30.0})"));
        editor.image().endPresetPreview();
        idle(editor);
        // Leaving sends the two previewed parameters again with the values of the controls, 0.25
        // and 0.0, so the core's picture returns to them. No commit is made, hence nothing enters
        // the history.
        QCOMPARE(Calls::textAt(calls_->last(fn::apply_tone_preview)),
                 QString(R"({"AdjustTone":{"deltas":[{"param_id":"exposure","old_value":0.25,"new_value":0.25},{"param_id":"contrast","old_value":0.0,"new_value":0.0}],"label":"Preview Preset"}})"));
    }
};

QTEST_MAIN(EditorStateTest)
#include "editor_state_test.moc"
