#include "logcapture.h"
#include "virtualclock.h"
#include "utilities/timeout.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QtTest>

namespace {

// Counts the events it receives, noting the clock at each delivery.
class EventCounter : public QObject
{
public:
    int delivered = 0;
    QList<qint64> times_us;

    bool event(QEvent *e) override
    {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        ++delivered;
        times_us.append(Clock::now_us());
        return true;
    }
};

} // namespace

class TestTimeOut : public QObject
{
    Q_OBJECT

private slots:
    void never_armed_is_expired();
    void deadline_boundary_data();
    void deadline_boundary();
    void zero_is_rejected_and_old_deadline_stays_data();
    void zero_is_rejected_and_old_deadline_stays();
    void switching_units();
    void rearming_restarts_interval();
    void delay_zero_returns_without_events();
    void delay_waits_and_delivers_events();
    void delay_on_real_clock_never_returns_early();
    void delay_until_deadline_data();
    void delay_until_deadline();
    void elapsed_readers();
};

void TestTimeOut::never_armed_is_expired()
{
    ScopedVirtualClock vc;
    TimeOut t;
    int runs = 0;
    do {
        ++runs;
    } while (!t.is_time_out());
    QCOMPARE(runs, 1);
}

void TestTimeOut::deadline_boundary_data()
{
    QTest::addColumn<bool>("seconds");
    QTest::addColumn<quint32>("interval");
    QTest::addColumn<qint64>("interval_ms");
    QTest::newRow("3000 ms") << false << 3000u << qint64(3000);
    QTest::newRow("1 ms") << false << 1u << qint64(1);
    QTest::newRow("40000 ms") << false << 40000u << qint64(40000);
    QTest::newRow("2 s") << true << 2u << qint64(2000);
}

void TestTimeOut::deadline_boundary()
{
    QFETCH(bool, seconds);
    QFETCH(quint32, interval);
    QFETCH(qint64, interval_ms);
    ScopedVirtualClock vc;
    vc.clock().advance_us(345);  // start between two millisecond ticks
    TimeOut t;
    QVERIFY(seconds ? t.set_time_out_sec(interval) : t.set_time_out_msec(interval));
    vc.clock().advance_ms(interval_ms - 1);
    QVERIFY(!t.is_time_out());
    vc.clock().advance_ms(1);
    QVERIFY(t.is_time_out());
    vc.clock().advance_ms(100000);
    QVERIFY(t.is_time_out());  // stays expired until armed again
}

void TestTimeOut::zero_is_rejected_and_old_deadline_stays_data()
{
    QTest::addColumn<bool>("seconds");
    QTest::addColumn<QString>("message");
    QTest::newRow("msec") << false
                          << QStringLiteral("../a4471_upgrader/utilities/timeout.cpp %1 "
                                            "TimeOut::set_time_out_msec(): timeout set is invalid, wrong data is  0");
    QTest::newRow("sec") << true
                         << QStringLiteral("../a4471_upgrader/utilities/timeout.cpp %1 "
                                           "TimeOut::set_time_out_sec(): timeout set is invalid, wrong data is  0");
}

void TestTimeOut::zero_is_rejected_and_old_deadline_stays()
{
    QFETCH(bool, seconds);
    QFETCH(QString, message);
    ScopedVirtualClock vc;
    TimeOut t;
    QVERIFY(t.set_time_out_msec(1000));
    vc.clock().advance_ms(600);
    LogCapture log;
    QVERIFY(!(seconds ? t.set_time_out_sec(0) : t.set_time_out_msec(0)));
    QCOMPARE(log.messages().size(), 1);
    const QString got = log.messages().first();
    const QString line = got.section(QLatin1Char(' '), 1, 1);
    QVERIFY(line.toInt() > 0);
    QCOMPARE(got, message.arg(line));
    vc.clock().advance_ms(399);
    QVERIFY(!t.is_time_out());  // the 1000 ms armed before are still in force
    vc.clock().advance_ms(1);
    QVERIFY(t.is_time_out());
}

void TestTimeOut::switching_units()
{
    ScopedVirtualClock vc;
    TimeOut t;
    QVERIFY(t.set_time_out_msec(500));
    QVERIFY(t.set_time_out_sec(2));
    vc.clock().advance_ms(1999);
    QVERIFY(!t.is_time_out());  // the second deadline counts now
    vc.clock().advance_ms(1);
    QVERIFY(t.is_time_out());
    QVERIFY(t.set_time_out_msec(300));  // back to milliseconds, new interval
    vc.clock().advance_ms(299);
    QVERIFY(!t.is_time_out());
    vc.clock().advance_ms(1);
    QVERIFY(t.is_time_out());
}

void TestTimeOut::rearming_restarts_interval()
{
    ScopedVirtualClock vc;
    TimeOut t;
    QVERIFY(t.set_time_out_msec(1000));
    vc.clock().advance_ms(900);
    QVERIFY(t.set_time_out_msec(1000));
    vc.clock().advance_ms(900);
    QVERIFY(!t.is_time_out());
    vc.clock().advance_ms(100);
    QVERIFY(t.is_time_out());
}

void TestTimeOut::delay_zero_returns_without_events()
{
    ScopedVirtualClock vc;
    EventCounter counter;
    QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
    const qint64 before = Clock::now_us();
    TimeOut::delay_msec(0);
    QCOMPARE(counter.delivered, 0);
    QCOMPARE(Clock::now_us(), before);
    TimeOut::delay_msec(-5);
    QCOMPARE(counter.delivered, 0);
    QCoreApplication::processEvents();
    QCOMPARE(counter.delivered, 1);
}

namespace {

// A virtual clock under which an event is posted at every sleep, as if
// something happened while the thread waited.
class PostingClock : public VirtualClock
{
public:
    explicit PostingClock(QObject *target) : target(target) {}
    void sleep_us(qint64 us) override
    {
        VirtualClock::sleep_us(us);
        ++sleeps;
        QCoreApplication::postEvent(target, new QEvent(QEvent::User));
    }
    int sleeps = 0;

private:
    QObject *target;
};

} // namespace

void TestTimeOut::delay_waits_and_delivers_events()
{
    EventCounter counter;
    PostingClock clock(&counter);
    Clock::Source *previous = Clock::source();
    Clock::set_source(&clock);
    clock.advance_us(250);

    QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
    const qint64 before = Clock::now_us();
    TimeOut t;
    t.set_time_out_msec(50);
    t.delay_msec(2000);
    const qint64 waited = Clock::now_us() - before;
    const int delivered = counter.delivered;
    const int sleeps = clock.sleeps;
    const QList<qint64> times = counter.times_us;
    const bool expired = t.is_time_out();
    Clock::set_source(previous);
    QCoreApplication::processEvents();

    QVERIFY2(waited >= 2000000, qPrintable(QString::number(waited)));
    QVERIFY2(waited <= 2001000, qPrintable(QString::number(waited)));
    // The event posted before the wait and every event posted during its
    // sleeps were delivered before it returned, at most 1 ms apart.
    QVERIFY(sleeps >= 2000);
    QCOMPARE(delivered, sleeps + 1);
    QCOMPARE(times.first(), before);
    for (int i = 1; i < times.size(); ++i)
        QVERIFY(times.at(i) - times.at(i - 1) <= 1000);
    // The wait leaves the object's own deadline alone.
    QVERIFY(expired);
}

void TestTimeOut::delay_on_real_clock_never_returns_early()
{
    QElapsedTimer timer;
    timer.start();
    TimeOut::delay_msec(30);
    QVERIFY(timer.nsecsElapsed() >= 30LL * 1000 * 1000);
}

void TestTimeOut::delay_until_deadline_data()
{
    QTest::addColumn<qint64>("offset_us");  // deadline relative to the call
    QTest::newRow("passed long ago") << qint64(-5000000);
    QTest::newRow("passed just now") << qint64(-1);
    QTest::newRow("now") << qint64(0);
    QTest::newRow("1 us ahead") << qint64(1);
    QTest::newRow("200 us ahead") << qint64(200);
    QTest::newRow("2.5 ms ahead") << qint64(2500);
    QTest::newRow("3 s ahead") << qint64(3000000);
}

// Waits to an absolute point of the clock, not past it, and keeps events
// flowing: even a deadline already passed delivers what is pending.
void TestTimeOut::delay_until_deadline()
{
    QFETCH(qint64, offset_us);
    EventCounter counter;
    PostingClock clock(&counter);
    Clock::Source *previous = Clock::source();
    Clock::set_source(&clock);
    clock.advance_us(321);

    QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
    const qint64 start = Clock::now_us();
    TimeOut::delay_until_us(start + offset_us);
    const qint64 end = Clock::now_us();
    const int delivered = counter.delivered;
    const int sleeps = clock.sleeps;
    const QList<qint64> times = counter.times_us;
    Clock::set_source(previous);
    QCoreApplication::processEvents();

    const qint64 target = qMax(start, start + offset_us);
    QVERIFY2(end >= target && end - target < 100, qPrintable(QString::number(end - target)));
    if (offset_us <= 0)
        QCOMPARE(sleeps, 0);
    // The event posted before the wait, and every one posted while it slept,
    // came before it returned, never more than 1 ms apart.
    QCOMPARE(delivered, sleeps + 1);
    QCOMPARE(times.first(), start);
    for (int i = 1; i < times.size(); ++i)
        QVERIFY(times.at(i) - times.at(i - 1) <= 1000);
}

void TestTimeOut::elapsed_readers()
{
    ScopedVirtualClock vc;
    // Move to 900 ms past a whole second.
    const qint64 now_ms = Clock::now_ms();
    vc.clock().advance_ms((1900 - now_ms % 1000) % 1000);
    QCOMPARE(Clock::now_ms() % 1000, qint64(900));
    TimeOut t;
    QVERIFY(t.set_time_out_msec(10));
    vc.clock().advance_ms(200);
    QCOMPARE(t.get_elapsed_sec(), 1);  // one second boundary crossed
    QCOMPARE(t.get_elapsed_msec(), 200);
    QCOMPARE(t.get_elapsed_min(), 0);
    vc.clock().advance_ms(125000);
    QCOMPARE(t.get_elapsed_sec(), 126);
    QCOMPARE(t.get_elapsed_min(), 2);
}

QTEST_GUILESS_MAIN(TestTimeOut)
#include "test_timeout.moc"
