// ImportState against the fake core: the checks before a run, a run with its polls, its summary
// and the activity list, failures of each step, cancelling, the volume listing, and answers that
// arrive after the state has gone.
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <memory>

#include "core_client/core_lib.hpp"
#include "core_client/reply_ports.hpp"
#include "services/import_state.hpp"
#include "support/fake_core.hpp"

using namespace corlith;
using corlith::test::Calls;
using corlith::test::FakeCore;
using corlith::test::ok;
using corlith::test::until;
using corlith::test::Wire;
using services::ImportState;

namespace {


// Builds one job record without a leading status, so the same bytes serve two replies: after
// `ok().u8(1)` as the state of a single job, and after `ok().i32(1)` as a list of one. The f32
// stays 0.5 whatever the counts are, so tests should compare `completed` and not a ratio.
Wire job(std::uint64_t id, const char* state, std::uint64_t completed, std::uint64_t total) {
    return Wire().u64(id).text("import").text(state).u64(completed).u64(total).f32(0.5f).u8(0).u32(0).u8(0).i32(0);
}

}  // namespace

// The tests share one fake core and one call recorder, while each test builds its own
// `ImportState`. To look at a run in mid-flight, a test scripts `run_import` with an empty `Wire`
// and -1, which holds the answer back, waits until the call is recorded, checks the state, and
// then posts the answer to the recorded reply port. A run held this way must be answered before
// its task is awaited, or the await has nothing to end it.
class ImportStateTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeCore> fake_;
    // Built over `*fake_` and declared after it, so it is destroyed first; keep this order.
    std::unique_ptr<Calls> calls_;

    // A failing `QVERIFY` returns only from this helper: the test is marked as failed but its next
    // line still runs.
    void post(const FakeCoreCall& c, const Wire& reply) const { QVERIFY(fake_->post(c.reply_port, reply)); }

    // Sets just the source and the destination; the template keeps its default, which is enough
    // for `runImport` to pass its checks.
    static void ready(ImportState& s) {
        s.selectFolder("/media/card/DCIM");
        s.setDestRoot("/photos");
    }

private slots:
    void initTestCase() {
        fake_ = test::startFakeCore();
        calls_ = std::make_unique<Calls>(*fake_);
    }

    // Runs before every test and every data row, so scripts left by one test do not reach the
    // next. `run_import` and `list_volumes` get no default: a test that reaches them has to script
    // them. The default job state is "running", so polls alone do not end a run.
    void init() {
        fake_->reset();
        fake_->byDefault(fn::create_import_job, ok().u64(7));
        fake_->byDefault(fn::import_job_state, ok().u8(1).raw(job(7, "running", 1, 4).bytes()));
        fake_->byDefault(fn::list_import_jobs, ok().i32(1).raw(job(7, "completed", 4, 4).bytes()));
        fake_->byDefault(fn::cancel_import, ok());
    }

    // Qt Test calls this after a failed test as well, so calls are finished even when a check
    // returned early.
    void cleanup() {
        test::finishCalls();
    }

    void aRunNeedsASourceADestinationAndATemplate() {
        ImportState s;
        test::await(s.runImport());
        // The checks go in a fixed order, source first and then destination, and stop at the first
        // one missing: with both unset, only the source is named.
        QCOMPARE(s.error().value_or(""), QString("Choose a source device or folder first."));
        s.selectFolder("/media/card");
        test::await(s.runImport());
        QCOMPARE(s.error().value_or(""), QString("Choose a destination folder first."));
        s.setDestRoot("/photos");
        // Token names are case-sensitive: `{Date}` is refused, while `{date}` below clears the
        // error.
        s.setTemplate("{Date}/{ext}");
        QCOMPARE(s.templateError().value_or(""), QString("Unknown token {Date}"));
        s.setTemplate("{date}");
        QVERIFY(!s.templateError());
        // A template set another way is checked again when the run starts; the panel's error stays.
        s.setTemplate("");
        test::await(s.runImport());
        QCOMPARE(s.templateError().value_or(""), QString("Template must not be empty"));
        QCOMPARE(s.error().value_or(""), QString("Choose a destination folder first."));
        // Neither the setters nor the three refused runs may reach the core, so no job is created
        // for a run that cannot start.
        QCOMPARE(fake_->callCount(), 0);
        QVERIFY(!s.running());
    }

    void aVolumeOrAFolderIsTheSource() {
        ImportState s;
        QVERIFY(!s.hasSource());
        s.selectVolume({"/media/card", "EOS_DIGITAL", true});
        QCOMPARE(s.effectiveSourceRoot().value_or(""), QString("/media/card"));
        QCOMPARE(s.effectiveSourceLabel().value_or(""), QString("EOS_DIGITAL"));
        s.selectFolder("/media/card");
        // The two kinds of source exclude each other: choosing a folder drops the volume, and
        // choosing a volume further down clears the folder's root and label.
        QVERIFY(!s.selectedVolume());
        QCOMPARE(s.effectiveSourceRoot().value_or(""), QString("/media/card"));
        QCOMPARE(s.effectiveSourceLabel().value_or(""), QString("Folder"));
        s.selectVolume({"/media/usb", "USB", false});
        QVERIFY(!s.sourceRoot() && !s.sourceLabel());
        QCOMPARE(s.destinationTemplate(), QString("{date}/{base_name}.{ext}"));
    }

    // The run is polled every 150 ms while the core imports; its summary ends it.
    void aRunPollsAndEndsWithItsSummary() {
        ImportState s;
        QSignalSpy finished(&s, &ImportState::importFinished);
        ready(s);
        fake_->script(fn::run_import, Wire(), -1);
        auto run = s.runImport();
        // `run_import` is sent only once the job exists, so this wait also guarantees that the id
        // 7 from `create_import_job` is in place for the checks below.
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::run_import) == 1), test::kStateTimeoutMs);
        QVERIFY(s.running());
        QCOMPARE(s.currentJobId().value_or(0), std::int64_t(7));
        // Compares the whole payload byte for byte, so the order matters too: job id, source root,
        // source label, template, destination.
        QCOMPARE(FakeCore::dataHex(calls_->last(fn::run_import)),
                 Wire().u64(7).text("/media/card/DCIM").text("Folder").text("{date}/{base_name}.{ext}").text("/photos").hex());
        // Two calls show that the poll repeats; the wait for `progress` is separate because a call
        // is counted before its answer has been taken in.
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::import_job_state) >= 2 && s.progress().has_value()), test::kStateTimeoutMs);
        QCOMPARE(s.progress()->completed, std::int64_t(1));
        QVERIFY(s.polling());
        test::await(s.runImport());  // a second run while one runs does nothing
        QCOMPARE(calls_->count(fn::create_import_job), 1);

        // The first u64 is the imported count (3), the last u64 the cataloged count (4), the first
        // u8 the cancelled flag and the last u8 `verifiedFromDestination`.
        post(calls_->last(fn::run_import), ok().u64(3).u64(1).u64(0).u8(0).u64(4).u8(1));
        test::await(std::move(run));
        QVERIFY(!s.running());
        QVERIFY(!s.polling());
        QVERIFY(!s.currentJobId());
        QCOMPARE(s.lastSummary()->imported, std::int64_t(3));
        QCOMPARE(s.lastSummary()->cataloged, std::int64_t(4));
        QVERIFY(s.lastSummary()->verifiedFromDestination);
        QCOMPARE(finished.count(), 1);
        // Checked without a wait, so the job list must have been fetched again by the time the
        // run's task ends.
        QCOMPARE(s.activity().size(), std::size_t(1));
        QCOMPARE(s.activity()[0].status, QString("completed"));
    }

    void aPollThatSeesTheEndStopsPolling() {
        ImportState s;
        ready(s);
        fake_->script(fn::run_import, Wire(), -1);
        fake_->script(fn::import_job_state, ok().u8(0));  // no state yet: polling goes on
        // A poll that fails is only logged, and the next one still goes out.
        fake_->script(fn::import_job_state, Wire().u8(1).text("busy"));
        fake_->script(fn::import_job_state, ok().u8(1).raw(job(7, "cancelled", 2, 4).bytes()));
        // Has to be registered before the run starts; Qt Test also fails the test if the message
        // does not come.
        QTest::ignoreMessage(QtInfoMsg, "Import job poll failed: busy");
        auto run = s.runImport();
        // The first two answers carry no job, so `progress` can only come from the third, the
        // cancelled one.
        QTRY_VERIFY_WITH_TIMEOUT((s.progress().has_value()), test::kStateTimeoutMs);
        QCOMPARE(s.progress()->status, QString("cancelled"));
        // `run_import` is still unanswered here, so it is the polled state, not the summary, that
        // stopped the polling.
        QVERIFY(!s.polling());
        QCOMPARE(calls_->count(fn::import_job_state), 3);
        post(calls_->last(fn::run_import), ok().u64(2).u64(0).u64(0).u8(1).u64(2).u8(0));
        test::await(std::move(run));
        QVERIFY(s.lastSummary()->cancelled);
    }

    void failures_data() {
        QTest::addColumn<int>("function");
        // Without a job there is nothing new to list; once the job was made, even a failed import
        // belongs in the activity list.
        QTest::addColumn<bool>("activityRefreshed");
        QTest::newRow("the job cannot be made") << int(fn::create_import_job) << false;
        QTest::newRow("the import fails") << int(fn::run_import) << true;
    }
    void failures() {
        QFETCH(int, function);
        QFETCH(bool, activityRefreshed);
        ImportState s;
        ready(s);
        fake_->script(function, Wire().u8(1).text("Destination is read-only"));
        test::await(s.runImport());
        // For the row without a refresh the condition holds at once; the exact count is checked at
        // the end for both rows.
        QTRY_VERIFY_WITH_TIMEOUT((!activityRefreshed || calls_->count(fn::list_import_jobs) == 1), test::kStateTimeoutMs);
        QCOMPARE(s.error().value_or(""), QString("Import failed: Destination is read-only"));
        QVERIFY(!s.running());
        QVERIFY(!s.polling());
        QVERIFY(!s.currentJobId());
        QCOMPARE(calls_->count(fn::list_import_jobs), activityRefreshed ? 1 : 0);
    }

    void cancelling() {
        ImportState s;
        test::await(s.cancelImport());  // no run: nothing
        QCOMPARE(fake_->callCount(), 0);
        ready(s);
        fake_->script(fn::run_import, Wire(), -1);
        auto run = s.runImport();
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::run_import) == 1), test::kStateTimeoutMs);
        test::await(s.cancelImport());
        QCOMPARE(FakeCore::dataHex(calls_->last(fn::cancel_import)), Wire().u64(7).hex());
        QVERIFY(!s.error());
        // This refusal means the job ended before the cancel arrived, so it is not shown as an
        // error; the different text scripted next is, with "Cancel failed: " in front.
        fake_->script(fn::cancel_import, Wire().u8(1).text("Cancel import failed: invalid transition from completed"));
        test::await(s.cancelImport());
        QVERIFY(!s.error());  // the job had ended already
        fake_->script(fn::cancel_import, Wire().u8(1).text("job store unavailable"));
        test::await(s.cancelImport());
        QCOMPARE(s.error().value_or(""), QString("Cancel failed: job store unavailable"));
        // Ends the held run while `s` is still alive, so the task does not outlast the test.
        post(calls_->last(fn::run_import), ok().u64(0).u64(0).u64(0).u8(1).u64(0).u8(0));
        test::await(std::move(run));
    }

    void volumes() {
        ImportState s;
        fake_->script(fn::list_volumes, Wire(), -1);
        auto listing = s.refreshVolumes();
        // Checked without a wait: `scanning` must already be set when `refreshVolumes` returns,
        // before the core has answered.
        QVERIFY(s.scanning());
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::list_volumes) == 1), test::kStateTimeoutMs);
        post(calls_->last(fn::list_volumes), ok().i32(1).text("/media/card").text("EOS_DIGITAL").u8(1));
        test::await(std::move(listing));
        QVERIFY(!s.scanning());
        QCOMPARE(s.volumes().size(), std::size_t(1));
        QVERIFY(s.volumes()[0].readOnly);
        fake_->script(fn::list_volumes, Wire().u8(1).text("no mounts"));
        QTest::ignoreMessage(QtInfoMsg, "List import volumes failed: no mounts");
        test::await(s.refreshVolumes());
        // A failed listing keeps the volumes found earlier instead of emptying the list.
        QCOMPARE(s.volumes().size(), std::size_t(1));
    }

    // Each change is told by the signal of what changed, and by no other.
    void eachChangeHasItsSignal_data() {
        QTest::addColumn<QString>("action");
        // Names must stand in alphabetical order, because the collected names are sorted before
        // they are compared.
        QTest::addColumn<QStringList>("told");
        QTest::newRow("a folder") << "folder" << QStringList{"source"};
        QTest::newRow("a volume") << "volume" << QStringList{"source"};
        QTest::newRow("a destination") << "destination" << QStringList{"destination"};
        QTest::newRow("a template") << "template" << QStringList{"template"};
        QTest::newRow("a run without a source") << "run-unready" << QStringList{"outcome"};
        QTest::newRow("a volume scan") << "scan" << QStringList{"volumes"};
        QTest::newRow("a whole run") << "run" << QStringList{"activity", "outcome", "progress", "running"};
    }
    void eachChangeHasItsSignal() {
        QFETCH(QString, action);
        QFETCH(QStringList, told);
        ImportState s;
        // Done before the spies are attached, so the source and destination signals it causes are
        // not counted as part of the run.
        if (action == "run") ready(s);
        // Filled in a lambda because `unique_ptr` cannot be copied out of an initializer list;
        // this way the vector can still be const.
        const std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> spies = [&] {
            std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> v;
            v.emplace_back("volumes", std::make_unique<QSignalSpy>(&s, &ImportState::volumesChanged));
            v.emplace_back("source", std::make_unique<QSignalSpy>(&s, &ImportState::sourceChanged));
            v.emplace_back("template", std::make_unique<QSignalSpy>(&s, &ImportState::templateChanged));
            v.emplace_back("destination", std::make_unique<QSignalSpy>(&s, &ImportState::destinationChanged));
            v.emplace_back("running", std::make_unique<QSignalSpy>(&s, &ImportState::runningChanged));
            v.emplace_back("progress", std::make_unique<QSignalSpy>(&s, &ImportState::progressChanged));
            v.emplace_back("outcome", std::make_unique<QSignalSpy>(&s, &ImportState::outcomeChanged));
            v.emplace_back("activity", std::make_unique<QSignalSpy>(&s, &ImportState::activityChanged));
            return v;
        }();
        // An action name not matched in this chain falls through to the last branch and starts an
        // import.
        if (action == "folder") s.selectFolder("/media/card");
        else if (action == "volume") s.selectVolume({"/media/card", "EOS_DIGITAL", true});
        else if (action == "destination") s.setDestRoot("/photos");
        else if (action == "template") s.setTemplate("{date}");
        else if (action == "run-unready") test::await(s.runImport());
        else if (action == "scan") {
            fake_->script(fn::list_volumes, ok().i32(0));
            test::await(s.refreshVolumes());
        } else {
            fake_->script(fn::run_import, ok().u64(3).u64(1).u64(0).u8(0).u64(4).u8(1));
            test::await(s.runImport());
        }
        // Each name is added once however often its signal fired: the test covers which signals
        // come, not how many.
        QStringList got;
        for (const auto& [name, spy] : spies)
            if (!spy->isEmpty()) got << name;
        got.sort();
        QCOMPARE(got, told);
        // A failed run also sets an outcome, so the signals alone would not show that the import
        // succeeded.
        if (action == "run") QVERIFY(s.lastSummary().has_value());
    }

    // The core answers a run after its state was destroyed: the run still ends for whoever awaits
    // it, the answer touches nothing of the state (under the sanitizers a use after free fails
    // here), and no call is left waiting.
    void aRunWhoseStateHasGone() {
        // Created with `new` so that it can be destroyed at a chosen moment, between the core's
        // receipt of the call and its answer.
        auto* s = new ImportState();
        ready(*s);
        fake_->script(fn::run_import, Wire(), -1);
        auto run = s->runImport();
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::run_import) == 1), test::kStateTimeoutMs);
        delete s;
        post(calls_->last(fn::run_import), ok().u64(1).u64(0).u64(0).u8(0).u64(1).u8(0));
        test::await(std::move(run));
        QTRY_COMPARE_WITH_TIMEOUT(core_client::ReplyPorts::instance().openCount(), std::size_t(0), test::kStateTimeoutMs);
    }
};

// `Q_OBJECT` is used in a .cpp file, so moc's output has to be included here, after the class is
// complete.
QTEST_MAIN(ImportStateTest)
#include "import_state_test.moc"
