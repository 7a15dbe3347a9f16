// The UI's records without a core: the readers of the core's JSON answers (their lenient members
// and their type errors), the enumerations' wire texts, job state conversion, the mask overlay, the
// look of a stored preset, the import template check and the small helpers of the state objects.
#include <QTest>
#include <QTimeZone>

#include <limits>

#include "models/edit_commands.hpp"
#include "models/ui_records.hpp"
#include "services/editor_state.hpp"
#include "services/import_state.hpp"
#include "support/fake_core.hpp"

using namespace corlith;

namespace {

std::string_view sv(const char* s) { return s; }

// Folds a reader's outcome into one text, so a single expected column can hold a described value
// or an error. T is deduced from both parameters, so the describer must be a plain function over
// the reader's exact result type; a lambda would not deduce.
template <class T>
QString errorOr(const models::Outcome<T>& r, QString (*describe)(const T&)) {
    return r ? describe(*r) : QStringLiteral("error: ") + r.error();
}

// Fields are parted by bars and entries by semicolons, so an empty field still shows: an entry
// without names or size reads "7|||0x0|0|camera". The three texts go in with one arg call and the
// numbers later, so names in the rows must not contain a percent sign followed by a digit.
QString entries(const std::vector<models::CatalogEntry>& v) {
    QStringList out;
    for (const auto& e : v)
        out << QString("%1|%2|%3|%4x%5|%6|%7")
                   .arg(e.imageId, e.fileName, e.filePath)
                   .arg(e.metadata.width)
                   .arg(e.metadata.height)
                   .arg(e.captureTime)
                   .arg(e.captureTimeFallback ? "fallback" : "camera");
    return out.join(';');
}

// A group with id 3, primary 4 and members 5 and 6 reads "3 4 [5,6] open"; the brackets keep an
// empty member list visible.
QString groups(const std::vector<models::CatalogGroup>& v) {
    QStringList out;
    for (const auto& g : v) {
        QStringList members;
        for (const QString& m : g.memberImageIds) members << m;
        out << QString("%1 %2 [%3] %4").arg(g.groupId, g.primaryImageId, members.join(','), g.expanded ? "open" : "closed");
    }
    return out.join(';');
}

// The id stays a number here, unlike the text ids of entries and groups. The update time is left
// out, so a row cannot notice a change in it.
QString presets(const std::vector<models::PresetSummary>& v) {
    QStringList out;
    for (const auto& p : v) out << QString("%1 %2 %3 %4").arg(p.presetId).arg(p.name, p.category).arg(p.createdAt);
    return out.join(';');
}

// The signed-in flag decides first; the other members count only behind it. An absent account or
// expiry prints as a dash, which keeps it apart from an expiry of 0.
QString account(const models::AccountState& a) {
    if (!a.signedIn) return "signed out";
    return QString("signed in %1 %2")
        .arg(a.accountId.value_or("-"))
        .arg(a.accessTokenExpiresAt ? QString::number(*a.accessTokenExpiresAt) : QString("-"));
}

// A folder without a parent ends in a dash, so a null parent_id differs from an empty one.
QString folders(const models::DriveFolderList& l) {
    QStringList out;
    for (const auto& f : l.folders) out << f.id + ":" + f.name + ":" + f.parentId.value_or("-");
    return out.join(';');
}

// Times are turned to UTC before printing, so the expected texts hold on a machine in any zone and
// rows written with different offsets can be compared.
QString history(const std::vector<models::HistoryEntry>& v) {
    QStringList out;
    for (const auto& h : v)
        out << h.commandId + " " + h.label + " " + h.timestamp.toUTC().toString("yyyy-MM-dd hh:mm:ss.zzz");
    return out.join(';');
}

}  // namespace

// Qt Test calls each private slot as a test. A slot ending in _data first fills the table for the
// slot of the same name, which then runs once per row; the two must agree on column names and
// types.
class RecordsTest : public QObject {
    Q_OBJECT

private slots:
    // Each reader over the texts the core writes and the variations the readers must take or refuse.
    void readers_data() {
        // The readers run while this table is being built, and the column holds their finished
        // text. The readers slot below merely compares, so a breakpoint for a failing row belongs
        // in the lambdas here.
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("expected");
        auto row = [](const char* name, QString result, const char* expected) {
            QTest::newRow(name) << result << QString::fromUtf8(expected);
        };
        auto cat = [](const char* json) { return errorOr(models::readCatalogEntries(sv(json)), entries); };
        row("catalog entry as the core writes it",
            cat(R"([{"image_id":7,"file_path":"/p/a.jpg","file_name":"a.jpg","file_size":12,"metadata":{"file_path":"/p/a.jpg","file_name":"a.jpg","width":3000,"height":2000,"camera_make":null,"aperture":2.8,"working_space":null},"rating":0,"color_label":null,"flag":null,"last_modified":5,"imported_at":6,"capture_time":1700000000,"capture_time_fallback":true}])"),
            "7|a.jpg|/p/a.jpg|3000x2000|1700000000|fallback");
        // Fractions are cut toward zero: -1.5 becomes -1, where rounding down would give -2.
        row("a capture time with a fraction keeps its whole seconds",
            cat(R"([{"image_id":1,"capture_time":1700000000.75}, {"image_id":2,"capture_time":-1.5}])"),
            "1|||0x0|1700000000|camera;2|||0x0|-1|camera");
        // Null is not treated alike for each member: a null id becomes the text "null", while null
        // names become empty texts, null metadata a size of 0x0 and a null time 0.
        row("null members read as empty", cat(R"([{"image_id":null,"file_name":null,"file_path":null,"metadata":null,"capture_time":null,"capture_time_fallback":null}])"),
            "null|||0x0|0|camera");
        row("an absent id is the text null; a text id stays", cat(R"([{},{"image_id":"x1"}])"), "null|||0x0|0|camera;x1|||0x0|0|camera");
        // The first element is valid, yet the result is the error alone: a list is read whole or
        // not at all. Column 30 is where the offending 5 stands, counted from 1.
        row("a number as file name fails the whole list", cat(R"([{"image_id":1},{"file_name":5}])"),
            "error: invalid type: integer `5`, expected a string at line 1 column 30");
        // Unlike a capture time, a width is not cut to a whole number. For a value of several
        // characters the column is that of its last one: 1.5 fills columns 23 to 25.
        row("a width with a fraction fails", cat(R"([{"metadata":{"width":1.5}}])"),
            "error: invalid type: floating point `1.5`, expected i64 at line 1 column 25");
        row("an element that is no object fails", cat("[1]"), "error: invalid type: integer `1`, expected struct CatalogEntry at line 1 column 2");
        row("not JSON", cat("[{"), "error: EOF while parsing an object at line 1 column 2");

        auto grp = [](const char* json) { return errorOr(models::readCatalogGroups(sv(json)), groups); };
        row("group as the core writes it", grp(R"([{"expanded":true,"group_id":3,"member_image_ids":[5,6],"primary_image_id":4}])"),
            "3 4 [5,6] open");
        // A null flag reads as closed and a null member list as empty, but a number in place of
        // the flag, as in the next row, is refused.
        row("group with nulls", grp(R"([{"expanded":null,"group_id":3,"member_image_ids":null,"primary_image_id":4}])"),
            "3 4 [] closed");
        row("group flag of another type", grp(R"([{"expanded":1}])"),
            "error: invalid type: integer `1`, expected a boolean at line 1 column 14");

        auto pre = [](const char* json) { return errorOr(models::readPresetSummaries(sv(json)), presets); };
        // Missing members take defaults: the category becomes "User" and the creation time 0. The
        // updated_at of 5 must not end up as the creation time.
        row("preset summary as the core writes it", pre(R"([{"preset_id":3,"name":"A","updated_at":5}])"), "3 A User 0");
        // Without preset_id the reader takes the number under "id"; with neither, as in the next
        // row, the id is 0.
        row("an older list's id and a null name", pre(R"([{"id":7,"name":null}])"), "7 Untitled User 0");
        row("no id at all", pre(R"([{"category":"Film","created_at":9}])"), "0 Untitled Film 9");
        row("a preset id with a fraction fails", pre(R"([{"preset_id":1.5}])"),
            "error: invalid type: floating point `1.5`, expected i64 at line 1 column 17");

        auto acc = [](const char* json) { return errorOr(models::parseAccountState(sv(json)), account); };
        // The signed-out state is a bare JSON string, so the inner quotes belong to the text being
        // read; the signed-in state is an object with a single key.
        row("signed out", acc(R"("SignedOut")"), "signed out");
        row("signed in", acc(R"({"SignedIn":{"account_id":"u@x","access_token_expires_at":1700,"needs_refresh":false}})"),
            "signed in u@x 1700");
        row("signed in, expiry unknown", acc(R"({"SignedIn":{"account_id":"u","access_token_expires_at":null,"needs_refresh":false}})"),
            "signed in u -");
        // The expiry is cut like a capture time, 5.9 to 5, and the missing account id stays unset
        // instead of becoming an empty text.
        row("an expiry with a fraction is cut", acc(R"({"SignedIn":{"access_token_expires_at":5.9}})"), "signed in - 5");
        // Valid JSON of the wrong shape gets one fixed message without a position, even when just
        // one member has the wrong type. Text that is not JSON keeps the decoder's own message, as
        // the last account row shows.
        row("another shape", acc(R"({"Other":{}})"), "error: Unrecognized AccountState JSON");
        row("a refresh flag of another type", acc(R"({"SignedIn":{"needs_refresh":"x"}})"),
            "error: Unrecognized AccountState JSON");
        row("not JSON is the decoder's error", acc("{"), "error: EOF while parsing an object at line 1 column 1");

        auto drv = [](const char* json) { return errorOr(models::parseDriveFolderList(sv(json)), folders); };
        row("drive folders", drv(R"([{"id":"a","name":"Trips","parent_id":null},{"id":"b","name":"2024","parent_id":"a"}])"),
            "a:Trips:-;b:2024:a");
        row("a folder name that is a number", drv(R"([{"id":"a","name":5}])"),
            "error: invalid type: integer `5`, expected a string at line 1 column 19");
        // A container of the wrong kind is reported at its opening brace, hence column 1.
        row("a folder list that is no list", drv(R"({"id":"a"})"),
            "error: invalid type: map, expected a sequence at line 1 column 1");

        auto his = [](const char* json) { return errorOr(models::readHistoryEntries(sv(json)), history); };
        // 14:00 at two hours east is 12:00 UTC, so both rows show the same hour. The second time
        // has no fraction and prints .000.
        row("history rows", his(R"([{"command_id":"cmd_1","label":"Exposure","timestamp":"2024-05-01T12:00:00.250+00:00"},{"command_id":"cmd_2","label":"Contrast","timestamp":"2024-05-01T14:00:00+02:00"}])"),
            "cmd_1 Exposure 2024-05-01 12:00:00.250;cmd_2 Contrast 2024-05-01 12:00:00.000");
        row("a command id of another type", his(R"([{"command_id":1}])"),
            "error: invalid type: integer `1`, expected a string at line 1 column 16");
    }
    void readers() {
        QFETCH(QString, result);
        QFETCH(QString, expected);
        QCOMPARE(result, expected);
    }

    // A row without a readable time carries the moment it was read.
    void historyWithoutATime() {
        // Taken before the read, so it is a lower bound for the stamps the reader fills in. The
        // missing time and the unreadable "yesterday" must both lead there without failing the
        // list; the second of slack admits a stamp slightly below the bound.
        const QDateTime before = QDateTime::currentDateTime();
        auto rows = models::readHistoryEntries(sv(R"([{"label":"A"},{"label":"B","timestamp":"yesterday"}])"));
        // A failed QVERIFY returns from the slot, so the dereferences below are reached only with
        // a value.
        QVERIFY(rows);
        for (const auto& r : *rows) QVERIFY(r.timestamp >= before.addSecs(-1) && r.timestamp.isValid());
        QCOMPARE((*rows)[0].label, QString("A"));
    }

    void enumerations() {
        QCOMPARE(models::catalogSortFieldFromWire(u"file_name"), models::CatalogSortField::fileName);
        // Wire texts are matched by exact case. Anything unknown, the empty text included, falls
        // back to the capture time instead of reporting an error.
        QCOMPARE(models::catalogSortFieldFromWire(u"FILE_NAME"), models::CatalogSortField::captureTime);
        QCOMPARE(models::catalogSortFieldFromWire(u""), models::CatalogSortField::captureTime);
        QCOMPARE(models::wireText(models::CatalogSortField::modifiedTime), QString("modified_time"));
        QCOMPARE(models::label(models::CatalogSortField::importTime), QString("Import Time"));
        // The export and watermark enumerations use capitalised words on the wire, while the sort
        // fields use lower case with underscores.
        QCOMPARE(models::wireText(models::ExportCollisionPolicy::autoRename), QString("AutoRename"));
        QCOMPARE(models::wireText(models::WatermarkAnchor::bottomCenter), QString("BottomCenter"));
        QCOMPARE(models::debugText(models::EditorTool::aiSelect), QString("EditorTool.aiSelect"));
        QCOMPARE(models::debugText(models::CurveChannel::blue), QString("CurveChannel.blue"));
    }

    void jobStates() {
        // The largest id that fits the signed field of the UI's record; it must come through
        // unchanged.
        const auto max63 = std::uint64_t(std::numeric_limits<std::int64_t>::max());
        for (const auto& [state, terminal] : std::vector<std::pair<const char*, bool>>{
                 {"queued", false}, {"running", false}, {"paused", false},
                 {"completed", true}, {"failed", true}, {"cancelled", true}}) {
            // The completed count has all 64 bits set. A plain cast to the signed type would turn
            // it into -1, so the conversion has to clamp it to 9223372036854775807, while the
            // small total of 3 passes as it is.
            const models::JobStateDto dto({.jobId = max63, .kind = "export", .state = state, .completed = ~0ull, .total = 3,
                                           .progress = 0.5, .attempts = 2, .retryable = true,
                                           .itemErrors = std::make_shared<const std::vector<models::ItemErrorDto>>()});
            const auto info = models::JobProgressInfo::fromDto(dto);
            QCOMPARE(info.isTerminal(), terminal);
            QCOMPARE(info.jobId, std::numeric_limits<std::int64_t>::max());
            QCOMPARE(info.completed, std::numeric_limits<std::int64_t>::max());  // saturated
            QCOMPARE(info.total, std::int64_t(3));
            QCOMPARE(info.attempts, 2u);
            QVERIFY(info.retryable);
        }
    }

    // White at the mask's alpha, premultiplied; inverted, alpha 255 where the mask is 0.
    void maskOverlay() {
        models::MaskLayer layer;
        layer.width = 3;
        layer.height = 2;
        // The length is given because the first byte is zero and would otherwise end the text.
        // Bytes run row by row: three fill the top row, 0x10 is the first pixel of the second, and
        // its last two pixels have none.
        layer.bytes = std::make_shared<const QByteArray>(QByteArray("\x00\x80\xff\x10", 4));  // two short
        auto image = layer.ensureImage();
        QVERIFY(image);
        QCOMPARE(image->format(), QImage::Format_ARGB32_Premultiplied);
        // For this format pixel returns the stored, premultiplied value, so white at alpha 0x80
        // reads as 0x80 in all four channels, not as 0xff in the colours.
        QCOMPARE(image->pixel(1, 0), qRgba(0x80, 0x80, 0x80, 0x80));
        QCOMPARE(qAlpha(image->pixel(0, 1)), 0x10);
        QCOMPARE(qAlpha(image->pixel(2, 1)), 0);  // no byte: transparent
        // Setting the flag alone leaves the cached image in place. Whoever changes the layer must
        // also call invalidateImage; then the mask byte 0 turns into alpha 255.
        layer.inverted = true;
        QCOMPARE(qAlpha(layer.ensureImage()->pixel(0, 0)), 0);  // cached until invalidated
        layer.invalidateImage();
        QCOMPARE(qAlpha(layer.ensureImage()->pixel(0, 0)), 255);
        // Only a width is set, and the layer has no bytes: the result is no image at all, so
        // callers have to check for it.
        models::MaskLayer empty;
        empty.width = 4;
        QVERIFY(!empty.ensureImage());
    }

    // A stored preset's look: its sections by parameter, the curve it lacks as the identity.
    void presetLook() {
        // Besides known sections this package holds an unknown future_section, null members and an
        // empty points_r, none of which may make the reading fail.
        const char* package = R"({"schema_version":1,"preset":{"preset_id":4,"name":"Warm","settings":{"schema_version":1,
            "basic_tone":{"exposure":0.5,"contrast":12},"white_balance":{"temperature":8,"tint":-2},
            "tone_curve":{"highlights":0,"points":[[0,0],[0.5,0.6],[1,1]],"points_r":[]},
            "hsl":{"hue":[1,2,3,4,5,6,7,8],"saturation":[0,0,0,0,0,0,0,0],"luminance":[0,0,0,0,0,0,0,-9]},
            "color_grading":{"shadows_hue":210,"blending":40},"detail":{"sharpening":25},"future_section":{}},
            "created_at":1,"updated_at":2},"migration_log":"","xmp":null,"preview":null})";
        auto look = models::readPresetLook(sv(package));
        // The error is asked for only when there is one, since the message argument can be
        // evaluated on success too.
        QVERIFY2(look, look ? "" : qPrintable(look.error()));
        // Values sit in one flat array ordered by parameter, so a test looks them up through the
        // parameter's id.
        auto v = [&](const char* id) { return look->values[std::size_t(models::paramIndex(QString(id)))]; };
        QCOMPARE(v("exposure"), 0.5);
        QCOMPARE(v("contrast"), 12.0);
        QCOMPARE(v("temperature"), 8.0);
        QCOMPARE(v("tint"), -2.0);
        // Keys of the color_grading section get the prefix cg_ in the parameter id, while those of
        // basic_tone, white_balance and detail are used as they are.
        QCOMPARE(v("cg_shadows_hue"), 210.0);
        QCOMPARE(v("cg_blending"), 40.0);
        QCOMPARE(v("sharpening"), 25.0);
        // Each hsl list has one slot per colour: orange is the second, giving hue 2, and magenta
        // the eighth, giving luminance -9.
        QCOMPARE(v("hsl_orange_hue"), 2.0);
        QCOMPARE(v("hsl_magenta_luminance"), -9.0);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(look->curves[0], (models::CurvePoints{{0, 0}, {0.5, 0.6}, {1, 1}}));
        // The empty points_r counts as a missing curve and gives the identity, not a curve without
        // points.
        QCOMPARE(look->curves[1], models::identityCurve());
        QVERIFY(!models::readPresetLook(sv(R"({"preset":{}})")));  // no settings
    }

    void importTemplates_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");  // empty: valid
        QTest::newRow("the default") << "{date}/{base_name}.{ext}" << "";
        QTest::newRow("no tokens") << "photos/raw" << "";
        QTest::newRow("empty") << "" << "Template must not be empty";
        // Two opening braces against one closing; the balance message wins over any complaint
        // about a token.
        QTest::newRow("an opening brace alone") << "{date/{ext}" << "Template must balance braces";
        QTest::newRow("empty braces") << "a{}b" << "Unknown token {}";
        QTest::newRow("letter case counts") << "{Date}" << "Unknown token {Date}";
        QTest::newRow("the first unknown token") << "{ext}{x}{y}" << "Unknown token {x}";
        // Accepted: the braces are equal in number, and since none closes after it opens there is
        // no token to look up.
        QTest::newRow("closing before opening") << "}date{" << "";
        QTest::newRow("a token inside braces") << "{a{date}b}" << "";
    }
    void importTemplates() {
        QFETCH(QString, text);
        QFETCH(QString, message);
        // No message means valid and becomes the empty text of the table.
        QCOMPARE(services::validateImportTemplate(text).value_or(QString()), message);
    }

    // Hues are degrees, with magenta at 300 and not at -60. Grey has no hue and gives 0, the same
    // as red. QCOMPARE's tolerance for floating values is relative, so an expected 0.0 has to be
    // met exactly.
    void hues() {
        QCOMPARE(services::rgbToHue(255, 0, 0), 0.0);
        QCOMPARE(services::rgbToHue(0, 255, 0), 120.0);
        QCOMPARE(services::rgbToHue(0, 0, 255), 240.0);
        QCOMPARE(services::rgbToHue(255, 0, 255), 300.0);
        QCOMPARE(services::rgbToHue(128, 128, 128), 0.0);
        QCOMPARE(services::rgbToHue(255, 255, 0), 60.0);  // a tie of red and green takes red's branch
    }

    void ids() {
        // Zero doubles as the answer for text that is not wholly a number, so "1x" does not yield
        // 1. The last of these calls passes 2 to the power of 64, one more than the type can hold,
        // and also gives 0.
        QCOMPARE(services::parseWholeId("17"), std::uint64_t(17));
        QCOMPARE(services::parseWholeId("x"), std::uint64_t(0));
        QCOMPARE(services::parseWholeId("1x"), std::uint64_t(0));
        QCOMPARE(services::parseWholeId(""), std::uint64_t(0));
        QCOMPARE(services::parseWholeId("18446744073709551616"), std::uint64_t(0));
        // This parser accepts a text prefix before the digits; the leading zeros do not make the
        // number octal.
        QCOMPARE(*services::parseNumericId("ab_0042"), std::uint64_t(42));
        // An empty last part keeps its separator, so the key still has three parts.
        QCOMPARE(models::deriveIdempotencyKey("/p/a.jpg", "drive:root", ""), QString("/p/a.jpg::drive:root::"));
        // The text is compared whole, so the order of the members and the absence of spaces are
        // fixed as well.
        const models::PresetSummary summary{3, "A", "User", 0};
        QCOMPARE(summary.toJson(),
                 QString(R"({"preset_id":3,"name":"A","category":"User","created_at":0})"));
    }
};

// The class with Q_OBJECT lives in a .cpp file, so its generated moc code has to be included after
// the class, at the end of this file.
QTEST_MAIN(RecordsTest)
#include "records_test.moc"
