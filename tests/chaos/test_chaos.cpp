// The chaos campaign in the suite: the fault schedule's line, seeds that
// replay exactly, the regression table and 300 seeds, each job checked
// against the invariants of a job (campaign.h). A failing seed is shrunk and
// printed as a line for the regression table.

#include "campaign.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

const int kSeeds = 300;

// A job, run where the campaign runs them (chaos::on_quiet_thread).
chaos::Outcome run(const chaos::Case &c, const QString &folder, bool trace = false)
{
    chaos::Outcome o;
    chaos::on_quiet_thread([&] { o = chaos::run_case(c, folder, trace); });
    return o;
}

// A job that upgrades only the receiver (the transmitters are up to date),
// with an image of `size` bytes and the faults of `schedule`.
bool receiver_case(int size, const QString &schedule, chaos::Case *c)
{
    c->tx1 = 4;
    c->tx2 = 4;
    c->rx = 3;
    c->size = size;
    return emu::FaultSchedule::parse(schedule, &c->faults);
}

QString failure_text(const chaos::Case &c, const chaos::Outcome &o, const QString &folder)
{
    QString text = QStringLiteral("%1 -> %2 %3\n").arg(c.text(), o.result, o.reason);
    for (const QString &d : o.details)
        text += QStringLiteral("  ") + d + QLatin1Char('\n');
    chaos::Case small;
    chaos::on_quiet_thread([&] { small = chaos::shrink(c, o.violations.first(), folder); });
    text += QStringLiteral("shrunk, for the regression table:\n  %1 %2").arg(o.violations.first(), small.text());
    return text;
}

} // namespace

class TestChaos : public QObject
{
    Q_OBJECT

private slots:
    void schedule_line_parses_back_data();
    void schedule_line_parses_back();
    void schedule_line_refuses_what_it_cannot_replay_data();
    void schedule_line_refuses_what_it_cannot_replay();
    void every_seed_prints_a_case_that_parses_back();
    void schedule_fires_each_trigger_once();
    void each_fault_shows_in_the_job_data();
    void each_fault_shows_in_the_job();
    void a_seed_replays_exactly();
    void a_device_back_with_another_version_fails_the_job();
    void a_stray_that_reads_as_the_answer_is_ambiguous_and_caught();
    void regressions_data();
    void regressions();
    void a_verdict_waiting_before_the_last_report_ends_the_transfer();
    void seeds();
};

void TestChaos::schedule_line_parses_back_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("none") << QString();
    QTest::newRow("one of each trigger") << QStringLiteral("@t+1500000 unplug; @w7 stray=550201; @d:TX1#3 verdict:TX1=0");
    QTest::newRow("values") << QStringLiteral(
        "@t+0 tx-away:TX2=30000000; @w1 enter-ignore:RX=2; @w40 enter-delay:TX1=9000000; @d:RX#1 warn=-1; "
        "@t+5 rejoin:TX1=-1; @t+6 offline=1500000; @t+7 index:TX2=3; @t+8 rx-code=13; @t+9 wrong-version:RX=5; "
        "@w2 stray-at-open=556a02");
    QTest::newRow("no value") << QStringLiteral(
        "@t+1 replug; @t+2 write-fail; @t+3 silent-version:RX; @t+4 silent-lookup:TX1; @t+5 enter-refuse:TX2; "
        "@t+6 lose-yes:RX; @t+7 ignore-restart; @t+8 mode-survives; @t+9 expect-fewer:TX1=62; "
        "@t+10 verdict-delay:RX=6000000");
}

// A schedule prints as one line, and that line parses back to the same schedule.
void TestChaos::schedule_line_parses_back()
{
    QFETCH(QString, line);
    emu::FaultSchedule s;
    QString error;
    QVERIFY2(emu::FaultSchedule::parse(line, &s, &error), qPrintable(error));
    QCOMPARE(s.text(), line);
    emu::FaultSchedule again;
    QVERIFY(emu::FaultSchedule::parse(s.text(), &again));
    QVERIFY(again == s);
    QCOMPARE(s.faults.size(), line.isEmpty() ? 0 : line.count(QLatin1Char(';')) + 1);
}

void TestChaos::schedule_line_refuses_what_it_cannot_replay_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("unknown fault") << QStringLiteral("@t+1 explode");
    QTest::newRow("unknown device") << QStringLiteral("@t+1 verdict:TX3=0");
    QTest::newRow("device missing") << QStringLiteral("@t+1 verdict=0");
    QTest::newRow("value missing") << QStringLiteral("@t+1 offline");
    QTest::newRow("value not taken") << QStringLiteral("@t+1 unplug=3");
    QTest::newRow("no trigger") << QStringLiteral("unplug");
    QTest::newRow("odd stray") << QStringLiteral("@w1 stray=55020");
}

void TestChaos::schedule_line_refuses_what_it_cannot_replay()
{
    QFETCH(QString, line);
    emu::FaultSchedule s;
    QString error;
    QVERIFY(!emu::FaultSchedule::parse(line, &s, &error));
    QVERIFY(!error.isEmpty());
}

// Any seed's case, as printed, is the same case: a seed can be replayed from its line.
void TestChaos::every_seed_prints_a_case_that_parses_back()
{
    for (quint64 seed = 1; seed <= 2000; ++seed) {
        const chaos::Case c = chaos::case_of_seed(seed);
        chaos::Case back;
        QString error;
        QVERIFY2(chaos::Case::parse(c.text(), &back, &error), qPrintable(c.text() + QLatin1Char(' ') + error));
        QCOMPARE(back.text(), c.text());
        QVERIFY(back.faults == c.faults);
        QVERIFY(c.size >= 1 && c.size <= 1024 * 1024);
        QVERIFY(c.faults.faults.size() <= 4);
    }
}

// Write and data triggers fire once, at their report: a stray before the
// second write is waiting when that write goes out; an unplug at the
// receiver's second data report leaves it with exactly two.
void TestChaos::schedule_fires_each_trigger_once()
{
    QTemporaryDir folder;
    chaos::Case c;
    QVERIFY(receiver_case(63 * 5, QStringLiteral("@d:RX#2 unplug"), &c));
    const chaos::Outcome o = run(c, folder.path());
    QCOMPARE(o.result, QStringLiteral("failed"));
    QCOMPARE(o.reason, QStringLiteral("receiver-pulled"));
    QVERIFY2(o.violations.isEmpty(), qPrintable(o.details.join(QLatin1Char('\n'))));
}

void TestChaos::each_fault_shows_in_the_job_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("reason");
    // The receiver alone is upgraded (the transmitters have the file's version).
    const QString rx_only = QStringLiteral("tx1=4 tx2=4 rx=3 size=630 | ");
    QTest::newRow("none") << rx_only << "success" << "";
    QTest::newRow("restart ignored: still the old version")
        << rx_only + "@t+0 ignore-restart" << "failed" << "wrong-version";
    QTest::newRow("its yes lost") << rx_only + "@t+0 lose-yes:RX" << "failed" << "no-answer";
    QTest::newRow("a refusal") << rx_only + "@t+0 enter-refuse:RX" << "failed" << "enter-refused";
    QTest::newRow("expects a report fewer") << rx_only + "@t+0 expect-fewer:RX=63" << "failed" << "length-mismatch";
    QTest::newRow("no verdict") << rx_only + "@t+0 verdict:RX=-1" << "failed" << "no-verdict";
    QTest::newRow("unplugged at the third data report") << rx_only + "@d:RX#3 unplug" << "failed" << "receiver-pulled";
    // Unread, the receiver is written; unread after, it is not back.
    QTest::newRow("the receiver's version with another code")
        << rx_only + "@t+0 rx-code=13" << "failed" << "not-back";
    QTest::newRow("TX1 away for a minute") << QStringLiteral("tx1=3 tx2=4 rx=4 size=630 | @t+0 tx-away:TX1=60000000")
                                           << "nothing-to-do" << "";
    QTest::newRow("TX1 not back after its restart")
        << QStringLiteral("tx1=3 tx2=4 rx=4 size=630 | @t+0 rejoin:TX1=-1") << "failed" << "not-back";
    QTest::newRow("TX1 listed under index 0") << QStringLiteral("tx1=3 tx2=4 rx=4 size=630 | @t+0 index:TX1=0")
                                              << "failed" << "not-listed";
}

// Each fault of the schedule does to a job what its name says.
void TestChaos::each_fault_shows_in_the_job()
{
    QFETCH(QString, line);
    QFETCH(QString, result);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    chaos::Case c;
    QString error;
    QVERIFY2(chaos::Case::parse(line, &c, &error), qPrintable(error));
    const chaos::Outcome o = run(c, folder.path());
    QCOMPARE(o.result, result);
    QCOMPARE(o.reason, reason);
    QVERIFY2(o.violations.isEmpty(), qPrintable(o.details.join(QLatin1Char('\n'))));
}

// The same seed gives the same job, to the microsecond of the virtual clock.
void TestChaos::a_seed_replays_exactly()
{
    QTemporaryDir folder;
    for (quint64 seed : {7ULL, 42ULL, 1234ULL}) {
        const chaos::Case c = chaos::case_of_seed(seed);
        const chaos::Outcome a = run(c, folder.path());
        chaos::Case again;
        QVERIFY(chaos::Case::parse(c.text(), &again));
        const chaos::Outcome b = run(again, folder.path());
        QCOMPARE(b.result, a.result);
        QCOMPARE(b.reason, a.reason);
        QCOMPARE(b.virtual_us, a.virtual_us);
        QCOMPARE(b.violations, a.violations);
    }
}

// A device whose version is not the file's after a good verdict fails the
// job (the check sees it), and no invariant is broken.
void TestChaos::a_device_back_with_another_version_fails_the_job()
{
    QTemporaryDir folder;
    chaos::Case c;
    QVERIFY(receiver_case(630, QStringLiteral("@t+0 wrong-version:RX=5"), &c));
    const chaos::Outcome o = run(c, folder.path());
    QCOMPARE(o.result, QStringLiteral("failed"));
    QCOMPARE(o.reason, QStringLiteral("wrong-version"));
    QVERIFY2(o.violations.isEmpty(), qPrintable(o.details.join(QLatin1Char('\n'))));
}

// A yes that comes with the enter command, from a receiver that refuses: no
// host can tell it from the answer. The data then sent to a device not taking
// it is excused as what the ambiguity explains; the invariants are not blind
// to it, and the job must still not pass for a success.
void TestChaos::a_stray_that_reads_as_the_answer_is_ambiguous_and_caught()
{
    QTemporaryDir folder;
    chaos::Case c;
    QVERIFY(receiver_case(630, QStringLiteral("@w4 stray=550201; @w1 enter-refuse:RX"), &c));
    const chaos::Outcome o = run(c, folder.path());
    QVERIFY(o.ambiguous);
    QVERIFY2(o.why_ambiguous.contains(QLatin1String("stray")), qPrintable(o.why_ambiguous));
    QVERIFY2(o.excused.contains(QStringLiteral("data-outside-upgrade-mode")), qPrintable(o.details.join('\n')));
    QVERIFY2(o.violations.isEmpty(), qPrintable(o.details.join('\n')));
    QCOMPARE(o.result, QStringLiteral("failed"));
}

void TestChaos::regressions_data()
{
    QTest::addColumn<QString>("line");
    QList<chaos::Regression> rows;
    QString error;
    QVERIFY2(chaos::read_regressions(QStringLiteral(A4471_CHAOS_REGRESSIONS), &rows, &error), qPrintable(error));
    for (const chaos::Regression &r : rows)
        QTest::newRow(qPrintable(QStringLiteral("%1 (line %2)").arg(r.name).arg(r.line))) << r.c.text();
}

// Every row of the table: a job that once broke an invariant keeps them all.
void TestChaos::regressions()
{
    QFETCH(QString, line);
    QTemporaryDir folder;
    chaos::Case c;
    QVERIFY(chaos::Case::parse(line, &c));
    const chaos::Outcome o = run(c, folder.path());
    // Judged whole: nothing excused by an ambiguity either.
    QVERIFY2(o.excused.isEmpty(), qPrintable(o.details.join(QLatin1Char('\n'))));
    if (!o.violations.isEmpty())
        QFAIL(qPrintable(failure_text(c, o, folder.path())));
}

// The table's row for a verdict that comes in the last pause, after the
// reply to the last report but one was read: the host takes what waits
// before it writes the last report, so the verdict ends the transfer and is
// never taken for the verdict on the whole image (the device's own is 0).
// The window is a few microseconds of the virtual clock: should the engine's
// timing move, this says so instead of the row passing without the case.
void TestChaos::a_verdict_waiting_before_the_last_report_ends_the_transfer()
{
    QList<chaos::Regression> rows;
    QString error;
    QVERIFY2(chaos::read_regressions(QStringLiteral(A4471_CHAOS_REGRESSIONS), &rows, &error), qPrintable(error));
    const chaos::Regression *row = nullptr;
    for (const chaos::Regression &r : rows)
        if (r.name == QLatin1String("stray-verdict-before-last"))
            row = &r;
    QVERIFY(row);
    QTemporaryDir folder;
    const chaos::Outcome o = run(row->c, folder.path(), true);
    QVERIFY2(o.violations.isEmpty(), qPrintable(o.details.join(QLatin1Char('\n'))));
    QCOMPARE(o.result, QStringLiteral("failed"));
    QCOMPARE(o.reason, QStringLiteral("length-mismatch"));
    const int last_tail_read = o.trace.lastIndexOf(QLatin1String("send upgrade file data =  63 ("));
    const int verdict = o.trace.indexOf(QLatin1String("verdict 1 before the last data report: 9 / 10"));
    QVERIFY2(last_tail_read >= 0 && verdict > last_tail_read,
             "the verdict was not taken between the last pause's read and the last report: "
             "find the row's time again (bench_chaos --case ... -v)");
}

// The campaign's first seeds, every one keeping every invariant.
void TestChaos::seeds()
{
    QTemporaryDir folder;
    QStringList failures;
    int excused = 0;
    for (quint64 seed = 1; seed <= kSeeds; ++seed) {
        const chaos::Case c = chaos::case_of_seed(seed);
        const chaos::Outcome o = run(c, folder.path());
        if (!o.excused.isEmpty())
            ++excused;
        if (!o.violations.isEmpty() && failures.size() < 3)
            failures << failure_text(c, o, folder.path());
        else if (!o.violations.isEmpty())
            failures << c.text();
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    // Every seed is judged; an invariant excused by an ambiguity is the rare exception.
    QVERIFY2(excused <= kSeeds / 50, qPrintable(QString::number(excused)));
}

QTEST_GUILESS_MAIN(TestChaos)
#include "test_chaos.moc"
