// Which report answers which command. The protocol pairs a reply with its
// request by the reply code alone, so the engine takes a reply only after its
// command went out (what was waiting before it is drained and logged), only
// with its own code, and never acts on any other; a yes to an enter command
// sent more than once cannot start a second entry; a verdict before the last
// data report ends the transfer; and the version reading asks every device
// and takes the receiver's answer by its code.
//
// Each row is a device's procedure against an emulated receiver shaped to
// show one fault; the receiver's own complaints and a data report to a device
// that is not taking data fail every row.

#include "process/deviceupgrade.h"
#include "process/versionquery.h"
#include "upgrade_fixture.h"

#include <QtTest>

#include <functional>

using namespace upgrade_test;
using emu::report;

namespace {

int no_reply(int, unsigned char, unsigned char *, unsigned short, void *) { return 0; }

int run_device(emu::Target target, const QString &path, UpgradeReason *why)
{
    const quint8 targets[3] = {quint8(target == emu::RX), quint8(target == emu::TX1), quint8(target == emu::TX2)};
    DeviceUpgrade job(path, 100, targets);
    const int result = target == emu::RX ? job.vq_upg_devie_rx(0) : job.vq_upg_devie_tx(quint8(target));
    *why = job.failure();
    return result;
}

emu::UpgradeScript &script(emu::Config &c, emu::Target t)
{
    return t == emu::RX ? c.rx.upgrade : t == emu::TX1 ? c.tx1.upgrade : c.tx2.upgrade;
}

// Shapes the receiver for a row; `size` is the image's.
using Shape = std::function<void(Rig &rig, emu::Target target, int size)>;

// A report delivered to the first handle opened, before anything is written.
void waiting_at_open(Rig &rig, const QByteArray &bytes) { rig.rx().queue_input(bytes, 1); }

} // namespace

Q_DECLARE_METATYPE(Shape)
Q_DECLARE_METATYPE(emu::Target)

class TestUpgradeReplies : public QObject
{
    Q_OBJECT

private slots:
    void replies_data();
    void replies();
    void late_yes_to_a_repeated_enter_is_waited_out_data();
    void late_yes_to_a_repeated_enter_is_waited_out();
    void an_undecided_answer_stops_the_repeats();
    void version_reading_asks_every_device_data();
    void version_reading_asks_every_device();
};

void TestUpgradeReplies::replies_data()
{
    QTest::addColumn<emu::Target>("target");
    QTest::addColumn<int>("size");
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("reports");   // data reports the device took; -1: the image's
    QTest::addColumn<QString>("logged");

    const int size = 63 * 10;
    QTest::newRow("RX: two strays 55 02 01 waiting before the enter, then a refusal")
        << emu::RX << size << Shape([](Rig &rig, emu::Target t, int) {
               waiting_at_open(rig, report({0x55, 0x02, 0x01}));
               waiting_at_open(rig, report({0x55, 0x02, 0x01}));
               script(rig.config(), t).enter_answers = {emu::Answer{0, 1000}};
           }) << -1 << "enter-refused" << 0 << "drained before enter : Cmd \"02\" \"01\"";
    QTest::newRow("TX1: two strays 55 6A 02 waiting before the lookup")
        << emu::TX1 << size << Shape([](Rig &rig, emu::Target, int) {
               waiting_at_open(rig, report({0x55, 0x6A, 0x02}));
               waiting_at_open(rig, report({0x55, 0x6A, 0x02}));
           }) << 0 << "" << -1 << "drained before lookup : Cmd \"6a\" \"02\"";
    QTest::newRow("TX2: a verdict 55 01 00 while the enter is awaited")
        << emu::TX2 << size << Shape([](Rig &rig, emu::Target, int) {
               rig.rx().on_write = [](emu::Receiver &r, const QByteArray &w) {
                   if (w == report({0x55, 0x55, 0x02}))
                       r.queue_input(report({0x55, 0x01, 0x00}), 300);
               };
           }) << 0 << "" << -1 << "reply ignored: Cmd \"01\" is not the answer";
    QTest::newRow("RX: a yes 55 02 01 in the middle of the transfer")
        << emu::RX << size << Shape([](Rig &rig, emu::Target t, int) {
               script(rig.config(), t).injections = {emu::Injection{4, report({0x55, 0x02, 0x01}), 0}};
           }) << 0 << "" << -1 << "reply ignored: Cmd \"02\" \"01\" during the transfer";
    for (emu::Target t : {emu::RX, emu::TX1}) {
        const QString name = t == emu::RX ? QStringLiteral("RX") : QStringLiteral("TX1");
        QTest::newRow(qPrintable(name + QStringLiteral(": judges good two reports early: length mismatch")))
            << t << size << Shape([](Rig &rig, emu::Target tt, int n) {
                   script(rig.config(), tt).expected_size = n - 2 * 63;
                   script(rig.config(), tt).verdict_delay_us = 100;
               }) << -1 << "length-mismatch" << 8 << "verdict 1 before the last data report: 8 / 10";
        QTest::newRow(qPrintable(name + QStringLiteral(": judges bad two reports early")))
            << t << size << Shape([](Rig &rig, emu::Target tt, int n) {
                   script(rig.config(), tt).expected_size = n - 2 * 63;
                   script(rig.config(), tt).verdict_delay_us = 100;
                   script(rig.config(), tt).verdict = 0;
               }) << -1 << "verdict-failed" << 8 << "verdict 0 before the last data report: 8 / 10";
        // After the read of report 9 and before report 10 goes out: the
        // last report's own read would take it for the verdict.
        QTest::newRow(qPrintable(name + QStringLiteral(": a stray 55 01 01 just before the last report, verdict 0")))
            << t << size << Shape([](Rig &rig, emu::Target tt, int) {
                   script(rig.config(), tt).verdict = 0;
                   const qint64 pace = tt == emu::RX ? 1000 : 2000;
                   rig.rx().on_write = [tt, pace](emu::Receiver &r, const QByteArray &) {
                       if (r.mode() == emu::Mode::Receiving && r.mode_target() == tt && r.data_reports(tt) == 9)
                           r.queue_input(report({0x55, 0x01, 0x01}), pace - 3);
                   };
               }) << -1 << "length-mismatch" << 9 << "verdict 1 before the last data report: 9 / 10";
    }
}

void TestUpgradeReplies::replies()
{
    QFETCH(emu::Target, target);
    QFETCH(int, size);
    QFETCH(Shape, shape);
    QFETCH(int, result);
    QFETCH(QString, reason);
    QFETCH(int, reports);
    QFETCH(QString, logged);
    Rig rig;
    LogCapture log;
    const QString path = rig.image(size);
    shape(rig, target, size);
    // Data goes only to a device that takes it.
    int outside = 0;
    const QList<QByteArray> data = data_reports_for(rig.contents);
    rig.rx().before_write = [&](emu::Receiver &r, const QByteArray &w) {
        if (r.mode() != emu::Mode::Receiving && data.contains(w))
            ++outside;
    };

    UpgradeReason why;
    QCOMPARE(run_device(target, path, &why), result);

    QCOMPARE(why.code(), reason);
    QVERIFY2(rig.rx().violations().isEmpty(), qPrintable(rig.rx().violations().join(QLatin1Char('\n'))));
    QCOMPARE(outside, 0);
    const QList<emu::Transfer> transfers = rig.rx().transfers();
    const int took = transfers.isEmpty() ? 0 : transfers.last().reports;
    QCOMPARE(took, reports < 0 ? data.size() : reports);
    if (result == 0) {
        QCOMPARE(transfers.size(), 1);
        QCOMPARE(transfers.last().target, target);
        QCOMPARE(transfers.last().image, padded_image(rig.contents));
        QCOMPARE(transfers.last().verdict, 1);
    } else {
        QVERIFY(!rig.rx().written().contains(report({0x55, 0x72, 0x00})));
    }
    if (reason == QLatin1String("length-mismatch")) {
        QCOMPARE(why.done, qint64(reports));
        QCOMPARE(why.total, qint64(data.size()));
    }
    QVERIFY2(log.contains(logged), qPrintable(log.messages().join(QLatin1Char('\n'))));
    QCOMPARE(rig.rx().open_handles(), 0);
}

void TestUpgradeReplies::late_yes_to_a_repeated_enter_is_waited_out_data()
{
    QTest::addColumn<emu::Target>("target");
    QTest::addColumn<qint64>("cycle_us");  // undecided polls before the enter goes out again
    QTest::newRow("RX") << emu::RX << qint64(4000000);
    QTest::newRow("TX1") << emu::TX1 << qint64(8000000);
}

// The device answers each enter command 1.25 cycles late: the yes to the
// first comes after the second went out, and the yes to the second would
// come in the middle of the transfer. The engine waits it out before it
// sends the device anything more, so the second entry happens before the
// transfer, never inside it.
void TestUpgradeReplies::late_yes_to_a_repeated_enter_is_waited_out()
{
    QFETCH(emu::Target, target);
    QFETCH(qint64, cycle_us);
    Rig rig;
    LogCapture log;
    const QString path = rig.image(63 * 20);
    script(rig.config(), target).enter_answers = {emu::Answer{1, cycle_us + cycle_us / 4}};
    const QByteArray enter = report({0x55, 0x55, target == emu::RX ? 0 : 1});

    UpgradeReason why;
    QCOMPARE(run_device(target, path, &why), 0);

    QVERIFY2(rig.rx().violations().isEmpty(), qPrintable(rig.rx().violations().join(QLatin1Char('\n'))));
    QCOMPARE(rig.count_writes(enter), 2);
    const QList<emu::Transfer> t = rig.rx().transfers();
    QCOMPARE(t.size(), 2);
    QCOMPARE(t.at(0).reports, 0);
    QCOMPARE(t.at(1).image, padded_image(rig.contents));
    QCOMPARE(t.at(1).verdict, 1);
    // The first data report (or the start command) only after the second entry.
    const QByteArray first_after = target == emu::RX ? data_reports_for(rig.contents).first() : report({0x55, 0x41, 0x01});
    QVERIFY(rig.time_of_write(first_after) > t.at(1).entered_us);
    QCOMPARE(log.count(QStringLiteral("answers a repeated enter")), 1);
}

// A device that has answered the enter command, undecided, has heard it: the
// command is not sent again while its decision is awaited.
void TestUpgradeReplies::an_undecided_answer_stops_the_repeats()
{
    Rig rig;
    LogCapture log;
    const QString path = rig.image(63 * 5);
    rig.config().rx.upgrade.enter_answers = {emu::Answer{2, 1000}, emu::Answer{1, 9000000}};

    UpgradeReason why;
    QCOMPARE(run_device(emu::RX, path, &why), 0);

    QCOMPARE(rig.count_writes(report({0x55, 0x55, 0x00})), 1);
    QCOMPARE(rig.rx().transfers().size(), 1);
    QCOMPARE(rig.rx().transfers().first().verdict, 1);
    QVERIFY(rig.rx().violations().isEmpty());
}

void TestUpgradeReplies::version_reading_asks_every_device_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<QString>("tx1");
    QTest::addColumn<QString>("tx2");
    QTest::addColumn<QString>("rx");
    QTest::newRow("TX1 silent: TX2 and RX are read all the same") << Shape([](Rig &rig, emu::Target, int) {
        rig.config().tx1.version_reply.silent = true;
    }) << "" << "V1.0.0.3" << "V1.0.0.3";
    QTest::newRow("both transmitters silent") << Shape([](Rig &rig, emu::Target, int) {
        rig.config().tx1.version_reply.silent = true;
        rig.config().tx2.version_reply.silent = true;
    }) << "" << "" << "V1.0.0.3";
    QTest::newRow("a warning that reads like a version before the receiver's answer")
        << Shape([](Rig &rig, emu::Target, int) {
               rig.config().rx.version_reply.stray = {report({0x55, 0x60, 0x01, 0x00, 0x00, 0x04})};
           }) << "V1.0.0.3" << "V1.0.0.3" << "V1.0.0.3";
    QTest::newRow("the receiver answers with another code: unread") << Shape([](Rig &rig, emu::Target, int) {
        rig.config().rx.version_reply_code = 0x0D;
    }) << "V1.0.0.3" << "V1.0.0.3" << "";
    QTest::newRow("a stray receiver's answer waiting before the query") << Shape([](Rig &rig, emu::Target, int) {
        waiting_at_open(rig, report({0x55, 0x5E, 0x01, 0x00, 0x00, 0x04}));
        rig.config().tx1.version_reply.delay_us = 2000;
    }) << "V1.0.0.3" << "V1.0.0.3" << "V1.0.0.3";
}

void TestUpgradeReplies::version_reading_asks_every_device()
{
    QFETCH(Shape, shape);
    QFETCH(QString, tx1);
    QFETCH(QString, tx2);
    QFETCH(QString, rx);
    Rig rig;
    LogCapture log;
    shape(rig, emu::RX, 0);

    const DeviceVersions v = VersionQuery(no_reply, nullptr).read();

    QCOMPARE(v.opened, 0);
    QCOMPARE(v.tx1, tx1);
    QCOMPARE(v.tx2, tx2);
    QCOMPARE(v.rx, rx);
    const QList<QByteArray> w = rig.rx().written();
    QCOMPARE(w, (QList<QByteArray>{report({0x55, 0x48, 0x0D, 0x01}), report({0x55, 0x48, 0x0D, 0x02}),
                                   report({0x55, 0x5E, 0x00, 0x03})}));
    QCOMPARE(rig.rx().open_handles(), 0);
}

QTEST_GUILESS_MAIN(TestUpgradeReplies)
#include "test_upgrade_replies.moc"
