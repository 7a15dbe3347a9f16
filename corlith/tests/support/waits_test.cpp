// The waits of the tests: one that runs out fails the slot it runs in, where it was called, and
// the binary goes on (a wait that ended the binary would fail this test's run as a whole).
#include <QTest>

#include "async/future.hpp"
#include "models/outcome.hpp"
#include "support/waits.hpp"

using namespace corlith;

class WaitsTest : public QObject {
    Q_OBJECT

private slots:
    void aConditionThatNeverHoldsFailsItsSlot() {
        QEXPECT_FAIL("", "the condition never holds", Continue);
        const bool held = test::until([] { return false; }, 50);
        QVERIFY(!held);
    }

    void aFutureThatNeverCompletesFailsItsSlot() {
        async::Promise<models::Outcome<int>> never;
        QEXPECT_FAIL("", "the future never completes", Continue);
        const models::Outcome<int> got = test::await(never.future(), 50);
        QVERIFY(!got);
        QCOMPARE(got.error(), QString("the wait ran out"));
    }

    void aCompletedFutureGivesItsResult() {
        async::Promise<models::Outcome<int>> done;
        done.set(7);
        QCOMPARE(test::await(done.future(), 50).value_or(0), 7);
    }
};

QTEST_GUILESS_MAIN(WaitsTest)
#include "waits_test.moc"
