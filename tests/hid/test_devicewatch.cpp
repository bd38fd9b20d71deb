// The device watch over the emulated receiver, on the real clock: one signal
// per change of the receivers listed, however many notifications a plug
// brings; a poll no faster than once a second; and a watch on notifications
// that does nothing at all while none comes.

#include "devicewatch.h"
#include "emu_receiver.h"
#include "testaccess.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

class TestDeviceWatch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void poll_signals_once_per_change();
    void poll_takes_the_list_at_most_once_a_second();
    void notifications_of_one_plug_give_one_signal();
    void notified_watch_does_nothing_between_notifications();
};

void TestDeviceWatch::init()
{
    emu::receiver().reset();
}

// Unplug, plug, a second receiver and its going: each change once, within
// a poll's interval, and no repeat at the polls that follow.
void TestDeviceWatch::poll_signals_once_per_change()
{
    emu::Receiver &rx = emu::receiver();
    DeviceWatch watch(DeviceWatch::Source::Poll, nullptr);
    QCOMPARE(watch.source(), DeviceWatch::Source::Poll);
    QCOMPARE(watch.receivers().size(), 1);
    QSignalSpy changed(&watch, &DeviceWatch::changed);

    struct Step
    {
        const char *what;
        std::function<void()> act;
        int receivers;
    };
    const Step steps[] = {
        {"unplug", [&] { rx.unplug(); }, 0},
        {"plug", [&] { rx.plug(); }, 1},
        {"second receiver", [&] { rx.config().second_receiver = emu::SecondReceiver::After; }, 2},
        {"second receiver gone", [&] { rx.config().second_receiver = emu::SecondReceiver::None; }, 1},
    };
    int expected = 0;
    for (const Step &step : steps) {
        step.act();
        ++expected;
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), expected, 2 * DeviceWatch::kPollMs + 500);
        QVERIFY2(watch.receivers().size() == step.receivers, step.what);
        QCOMPARE(watch.receivers(), DeviceWatch::list_now());
        // The next poll finds the same list: no second signal.
        QTest::qWait(DeviceWatch::kPollMs + 200);
        QVERIFY2(changed.count() == expected, step.what);
    }
}

void TestDeviceWatch::poll_takes_the_list_at_most_once_a_second()
{
    emu::Receiver &rx = emu::receiver();
    DeviceWatch watch(DeviceWatch::Source::Poll, nullptr);
    const int before = rx.enumerations();
    QElapsedTimer timer;
    timer.start();
    QTest::qWait(3 * DeviceWatch::kPollMs + 300);
    const int polls = rx.enumerations() - before;
    const qint64 elapsed = timer.elapsed();
    QVERIFY2(polls >= 2, qPrintable(QString::number(polls)));
    QVERIFY2(polls <= elapsed / DeviceWatch::kPollMs + 1,
             qPrintable(QStringLiteral("%1 lists in %2 ms").arg(polls).arg(elapsed)));
    // Nothing is opened or written for it.
    QCOMPARE(rx.opens(), 0);
    QVERIFY(rx.written().isEmpty());
    QCOMPARE(rx.enumerations_outstanding(), 0);
}

// A plug brings one notification per interface, a few milliseconds apart:
// one signal. A notification that changes nothing (another device) gives none.
void TestDeviceWatch::notifications_of_one_plug_give_one_signal()
{
    emu::Receiver &rx = emu::receiver();
    DeviceWatch watch;
    QSignalSpy changed(&watch, &DeviceWatch::changed);
    QElapsedTimer timer;

    struct Case
    {
        const char *what;
        std::function<void()> act;
        int signals_after;
    };
    const Case cases[] = {
        {"pull", [&] { rx.unplug(); }, 1},
        {"another device", [] {}, 1},
        {"plug", [&] { rx.plug(); }, 2},
        {"second receiver", [&] { rx.config().second_receiver = emu::SecondReceiver::Interleaved; }, 3},
    };
    for (const Case &c : cases) {
        c.act();
        timer.start();
        for (int i = 0; i < 3; ++i) {
            TestAccess::notify(watch);
            QTest::qWait(20);
        }
        // Well within the second the window has to follow a plug.
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), c.signals_after, 1000);
        QTest::qWait(DeviceWatch::kSettleMs * 3);
        QVERIFY2(changed.count() == c.signals_after, c.what);
    }
}

// On the platform's notifications the watch lists the devices once, when it
// is made, and then not again until notified: a change nobody tells of goes
// unseen, and no timer runs.
void TestDeviceWatch::notified_watch_does_nothing_between_notifications()
{
    emu::Receiver &rx = emu::receiver();
    DeviceWatch watch(DeviceWatch::Source::Native, nullptr);
    if (watch.source() != DeviceWatch::Source::Native)
        QSKIP("no device notifications on this machine");
    QSignalSpy changed(&watch, &DeviceWatch::changed);
    const int listed = rx.enumerations();
    // A change that lists something (an empty list is not counted).
    rx.config().second_receiver = emu::SecondReceiver::After;
    QTest::qWait(2 * DeviceWatch::kPollMs + 200);
    QCOMPARE(rx.enumerations(), listed);
    QCOMPARE(changed.count(), 0);
    TestAccess::notify(watch);
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 1000);
    QCOMPARE(rx.enumerations(), listed + 1);
    QCOMPARE(watch.receivers().size(), 2);
}

QTEST_GUILESS_MAIN(TestDeviceWatch)

#include "test_devicewatch.moc"
