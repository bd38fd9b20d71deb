#include "logcapture.h"
#include "virtualclock.h"
#include "utilities/timeout.h"
#include "utilities/wakemargin.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QtTest>

#include <functional>
#include <limits>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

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
    void fast_clock_is_not_overslept_data();
    void fast_clock_is_not_overslept();
    void wait_learns_a_later_wake_up();
    void an_event_in_the_last_margin_waits_for_the_deadline();
    void wait_is_never_early_on_a_jittery_clock();
    void margin_follows_recent_lateness_data();
    void margin_follows_recent_lateness();
    void prompt_wakeups_restore_the_slack_data();
    void prompt_wakeups_restore_the_slack();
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

namespace {

// The machine's clock as a fast loop sees it: every reading costs
// `read_ns`, so readings in a row are often equal (an idle pass over the
// events takes well under a microsecond), and time passes whether or not
// anything sleeps. A sleep wakes `late_us` after the time it asked for, or
// later by what `lateness` says.
class RunningClock : public Clock::Source
{
public:
    RunningClock(qint64 read_ns, qint64 late_us) : read_ns(read_ns), late_us(late_us), previous(Clock::source())
    {
        Clock::set_source(this);
    }
    ~RunningClock() override { Clock::set_source(previous); }
    RunningClock(const RunningClock &) = delete;
    RunningClock &operator=(const RunningClock &) = delete;

    // Time that passes in what the thread does meanwhile (an event handled).
    void spend_us(qint64 us) { now_ns += us * 1000; }

    qint64 now_us() override
    {
        now_ns += read_ns;
        ++reads;
        return now_ns / 1000;
    }
    void sleep_us(qint64 us) override
    {
        const qint64 late = lateness ? lateness() : late_us;
        now_ns += (qMax<qint64>(us, 0) + late) * 1000;
        ++sleeps;
    }
    bool runs_by_itself() const override { return true; }

    qint64 read_ns;
    qint64 late_us;
    std::function<qint64()> lateness;
    int reads = 0;
    int sleeps = 0;

private:
    qint64 now_ns = 7000000000000LL;
    Clock::Source *previous;
};

// Waits to `ahead_us` after now, `times` times; the latest and earliest
// return relative to the deadline.
struct Overshoot
{
    qint64 latest = std::numeric_limits<qint64>::min();
    qint64 earliest = std::numeric_limits<qint64>::max();
};

Overshoot wait_repeatedly(int times, qint64 ahead_us)
{
    Overshoot o;
    for (int i = 0; i < times; ++i) {
        const qint64 deadline = Clock::now_us() + ahead_us;
        TimeOut::delay_until_us(deadline);
        const qint64 over = Clock::now_us() - deadline;
        o.latest = qMax(o.latest, over);
        o.earliest = qMin(o.earliest, over);
    }
    return o;
}

} // namespace

void TestTimeOut::fast_clock_is_not_overslept_data()
{
    QTest::addColumn<qint64>("read_ns");  // cost of one reading of the clock
    QTest::addColumn<qint64>("late_us");  // how late each sleep wakes
    QTest::addColumn<qint64>("ahead_us"); // the deadline, from the call
    QTest::newRow("equal readings, 30 us late, 1 ms") << qint64(340) << qint64(30) << qint64(1000);
    QTest::newRow("equal readings, 30 us late, 150 us") << qint64(340) << qint64(30) << qint64(150);
    QTest::newRow("equal readings, 30 us late, 2.5 ms") << qint64(340) << qint64(30) << qint64(2500);
    QTest::newRow("many equal readings, 3 us late") << qint64(50) << qint64(3) << qint64(1000);
    QTest::newRow("equal readings, 45 us late, 2 ms") << qint64(700) << qint64(45) << qint64(2000);
    QTest::newRow("distinct readings, 30 us late") << qint64(1500) << qint64(30) << qint64(1000);
}

// On a clock that runs by itself, two equal readings say nothing about a
// clock standing still: the wait spins through them to the deadline instead
// of sleeping the rest and waking late. Once its thread has learned how late
// sleeps wake (a window of them), every wait ends within a reading or two of
// its deadline, never before it.
void TestTimeOut::fast_clock_is_not_overslept()
{
    QFETCH(qint64, read_ns);
    QFETCH(qint64, late_us);
    QFETCH(qint64, ahead_us);
    RunningClock clock(read_ns, late_us);
    wait_repeatedly(2 * WakeMargin::kWindow, ahead_us);
    const int sleeps_before = clock.sleeps;
    const Overshoot o = wait_repeatedly(200, ahead_us);
    const qint64 reading_us = read_ns / 1000 + 2;
    QVERIFY2(o.earliest >= 0, qPrintable(QString::number(o.earliest)));
    QVERIFY2(o.latest <= reading_us, qPrintable(QString::number(o.latest)));
    // It did sleep most of the way: not a wait that spins all along.
    QVERIFY(clock.sleeps - sleeps_before >= 200);
    // The spin covers the lateness and little more (a reading is part of what a sleep is seen to take).
    QVERIFY(TimeOut::spin_margin_us() > late_us);
    QVERIFY2(TimeOut::spin_margin_us() <= late_us + WakeMargin::kHeadroomUs + reading_us,
             qPrintable(QString::number(TimeOut::spin_margin_us())));
}

namespace {

// An event that takes the clock's time, as a window's paint does.
class CostlyEvents : public QObject
{
public:
    CostlyEvents(RunningClock &clock, qint64 cost_us) : clock(clock), cost_us(cost_us) {}
    int delivered = 0;

    bool event(QEvent *e) override
    {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        ++delivered;
        clock.spend_us(cost_us);
        return true;
    }

private:
    RunningClock &clock;
    qint64 cost_us;
};

} // namespace

// An event that comes while the thread sleeps its last sleep before a
// deadline (a window's paint, 400 us) is handled after the deadline, not in
// the spin before it: every wait ends on time, and no event is lost, only
// handled at the start of the next wait, where there is time for it.
void TestTimeOut::an_event_in_the_last_margin_waits_for_the_deadline()
{
    RunningClock clock(300, 20);
    wait_repeatedly(2 * WakeMargin::kWindow, 1000);
    CostlyEvents paints(clock, 400);
    int posted = 0;
    clock.lateness = [&] {
        QCoreApplication::postEvent(&paints, new QEvent(QEvent::User));
        ++posted;
        return qint64(20);
    };
    const Overshoot o = wait_repeatedly(200, 1000);
    clock.lateness = nullptr;
    QVERIFY2(o.earliest >= 0, qPrintable(QString::number(o.earliest)));
    QVERIFY2(o.latest <= 2, qPrintable(QString::number(o.latest)));
    QVERIFY(posted >= 200);
    QVERIFY2(paints.delivered >= posted - 1, qPrintable(QStringLiteral("%1 of %2").arg(paints.delivered).arg(posted)));
    QCoreApplication::processEvents();
    QCOMPARE(paints.delivered, posted);
}

// Wake-ups that turn later are learned within a window of them: a few waits
// end late meanwhile, none early, and then every one is on time again. A
// machine that turns quiet again gives the spin back.
void TestTimeOut::wait_learns_a_later_wake_up()
{
    RunningClock clock(300, 20);
    wait_repeatedly(2 * WakeMargin::kWindow, 1000);
    QVERIFY(TimeOut::spin_margin_us() <= 20 + WakeMargin::kHeadroomUs);

    clock.late_us = 40;
    int late = 0;
    for (int i = 0; i < 2 * WakeMargin::kWindow; ++i) {
        const Overshoot o = wait_repeatedly(1, 1000);
        QVERIFY(o.earliest >= 0);
        QVERIFY(o.latest <= 40);
        if (o.latest > 2)
            ++late;
    }
    QVERIFY2(late > 0 && late <= WakeMargin::kWindow / 10, qPrintable(QString::number(late)));
    const Overshoot settled = wait_repeatedly(100, 1000);
    QVERIFY(settled.earliest >= 0);
    QVERIFY(settled.latest <= 2);

    // Later than the ceiling: the spin stops there, the waits end late, never early.
    clock.late_us = 3000;
    wait_repeatedly(2 * WakeMargin::kWindow, 5000);
    QCOMPARE(TimeOut::spin_margin_us(), WakeMargin::kCeilingUs);
    const Overshoot slow = wait_repeatedly(20, 5000);
    QVERIFY(slow.earliest >= 0);

    clock.late_us = 5;
    wait_repeatedly(2 * WakeMargin::kWindow, 1000);
    QVERIFY(TimeOut::spin_margin_us() <= 5 + WakeMargin::kHeadroomUs);
}

// Whatever the sleeps do, the pause is a lower bound.
void TestTimeOut::wait_is_never_early_on_a_jittery_clock()
{
    RunningClock clock(400, 0);
    quint32 seed = 12345;
    clock.lateness = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        const quint32 r = seed >> 8;
        // Mostly prompt, sometimes hundreds of microseconds, now and then milliseconds.
        return qint64(r % 100 < 90 ? r % 40 : r % 100 < 98 ? r % 600 : r % 4000);
    };
    for (const qint64 ahead : {qint64(1), qint64(60), qint64(1000), qint64(2000), qint64(7300)}) {
        const Overshoot o = wait_repeatedly(300, ahead);
        QVERIFY2(o.earliest >= 0, qPrintable(QStringLiteral("%1 us: %2").arg(ahead).arg(o.earliest)));
    }
    QVERIFY(TimeOut::spin_margin_us() >= WakeMargin::kFloorUs);
    QVERIFY(TimeOut::spin_margin_us() <= WakeMargin::kCeilingUs);
}

void TestTimeOut::margin_follows_recent_lateness_data()
{
    using M = WakeMargin;
    QTest::addColumn<QVector<qint64>>("lateness");  // in the order the wake-ups came
    QTest::addColumn<qint64>("margin");
    const auto times = [](int n, qint64 v) { return QVector<qint64>(n, v); };
    QTest::newRow("nothing known yet") << QVector<qint64>() << M::kStartUs;
    QTest::newRow("too few to learn from") << times(M::kWarmUp - 1, 5) << M::kStartUs;
    QTest::newRow("quiet") << times(M::kWindow, 5) << 5 + M::kHeadroomUs;
    QTest::newRow("prompt to the microsecond") << times(M::kWindow, 0) << M::kFloorUs;
    QTest::newRow("early wake-ups count as prompt") << times(M::kWindow, -80) << M::kFloorUs;
    QTest::newRow("steadily late") << times(M::kWindow, 40) << 40 + M::kHeadroomUs;
    QTest::newRow("one outlier is not the rule") << times(M::kWindow - 1, 10) + times(1, 200) << 10 + M::kHeadroomUs;
    QTest::newRow("one in twenty late is covered") << times(M::kWindow - 4, 10) + times(4, 45) << 45 + M::kHeadroomUs;
    QTest::newRow("later than the ceiling") << times(M::kWindow, 3000) << M::kCeilingUs;
    QTest::newRow("load, then quiet") << times(M::kWindow, 45) + times(M::kWindow, 8) << 8 + M::kHeadroomUs;
    QTest::newRow("quiet, then load") << times(M::kWindow, 8) + times(M::kWindow / 2, 45) << 45 + M::kHeadroomUs;
}

void TestTimeOut::margin_follows_recent_lateness()
{
    QFETCH(QVector<qint64>, lateness);
    QFETCH(qint64, margin);
    WakeMargin m;
    for (const qint64 late : lateness)
        m.note_lateness(late);
    QCOMPARE(m.margin_us(), margin);
    // A sleep asked for 700 us that took 735 us was 35 us late.
    WakeMargin from_sleeps;
    for (int i = 0; i < WakeMargin::kWindow; ++i)
        from_sleeps.note_sleep(700, 735);
    QCOMPARE(from_sleeps.margin_us(), 35 + WakeMargin::kHeadroomUs);
}

void TestTimeOut::prompt_wakeups_restore_the_slack_data()
{
    QTest::addColumn<qint64>("before_ns");
    QTest::newRow("the default 50 us") << qint64(50000);
    QTest::newRow("a slack of its own") << qint64(123457);
    QTest::newRow("already 1 ns") << qint64(1);
}

// A transfer's thread sleeps with a timer slack of 1 ns, and gets the slack
// it had back after it.
void TestTimeOut::prompt_wakeups_restore_the_slack()
{
#ifndef Q_OS_LINUX
    QSKIP("the timer slack is Linux's");
#else
    QFETCH(qint64, before_ns);
    const qint64 own = Clock::PromptWakeups::timer_slack_ns();
    QVERIFY(own > 0);
    QCOMPARE(prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(before_ns), 0UL, 0UL, 0UL), 0);
    {
        const Clock::PromptWakeups prompt;
        QCOMPARE(Clock::PromptWakeups::timer_slack_ns(), qint64(1));
        {
            const Clock::PromptWakeups nested;
            QCOMPARE(Clock::PromptWakeups::timer_slack_ns(), qint64(1));
        }
        QCOMPARE(Clock::PromptWakeups::timer_slack_ns(), qint64(1));
    }
    const qint64 after = Clock::PromptWakeups::timer_slack_ns();
    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(own), 0UL, 0UL, 0UL);
    QCOMPARE(after, before_ns);
#endif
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
