// What the receiver's and the transmitters' upgrade procedures share, one
// table for all of them: the ends of the transfer (a warning after the last
// report, a verdict read with it, device loss, no verdict), the refusal of an
// empty or too large file, and whether the link is still open when a failure
// is logged.
// Each row names its procedure; what differs between them (report codes,
// pacing, log texts, the lookup and start reports of a transmitter) is data.

#include "process/deviceupgrade.h"
#include "upgrade_fixture.h"

#include <QtTest>

#include <functional>

using namespace upgrade_test;
using emu::report;

namespace {

const QByteArray kRestartRx = report({0x55, 0x72, 0x00});

// One device's upgrade procedure, and how it shows on the link and in the log.
struct Procedure
{
    QString name;
    emu::Target target = emu::RX;
    // Runs the procedure on its own; `why`, when given, gets the job's reason of a failure.
    std::function<int(const QString &path, UpgradeReason *why)> start;
    int run(const QString &path, UpgradeReason *why = nullptr) const { return start(path, why); }
    QString function;                    // function name in its log statements
    QList<QByteArray> before_data;       // reports written before the first data report, in order
    qint64 pace_us = 0;                  // wait after each data report
    const char *transfer_label = "";     // label of a report read during the transfer
    QString warning_at_end;              // statement of a warning after the last data report
    QStringList failed_read_statements;  // statements from a data report to its failed read
    qint64 restart_pause_us = 0;         // from the verdict to the restart command
    QString success_statement;           // last statement of a success

    emu::UpgradeScript &script(emu::Config &c) const
    {
        return target == emu::RX ? c.rx.upgrade : target == emu::TX1 ? c.tx1.upgrade : c.tx2.upgrade;
    }
    // The transmitter's own settings; nullptr for the receiver.
    emu::TransmitterConfig *transmitter(emu::Config &c) const
    {
        return target == emu::RX ? nullptr : target == emu::TX1 ? &c.tx1 : &c.tx2;
    }
};

Procedure receiver_procedure()
{
    Procedure p;
    p.name = QStringLiteral("RX");
    p.target = emu::RX;
    p.start = [](const QString &path, UpgradeReason *why) {
        const quint8 targets[3] = {1, 0, 0};
        DeviceUpgrade job(path, 100, targets);
        const int result = job.vq_upg_devie_rx(0);
        if (why)
            *why = job.failure();
        return result;
    };
    p.function = QStringLiteral("vq_upg_devie_rx");
    p.before_data = {report({0x55, 0x55, 0x00})};
    p.pace_us = 1000;
    p.transfer_label = "RX升包结果 = ";
    p.warning_at_end = QStringLiteral("3333333send upgrade file data =  0 (");
    p.restart_pause_us = 0;
    p.success_statement = QStringLiteral("send upgrade file data =  0 (");
    return p;
}

// Transmitter `tx` (1 or 2), reached under connection index `tx` (the emulated receiver's default).
Procedure transmitter_procedure(int tx)
{
    Procedure p;
    p.name = QStringLiteral("TX%1").arg(tx);
    p.target = tx == 1 ? emu::TX1 : emu::TX2;
    p.start = [tx](const QString &path, UpgradeReason *why) {
        const quint8 targets[3] = {0, quint8(tx == 1), quint8(tx == 2)};
        DeviceUpgrade job(path, 100, targets);
        const int result = job.vq_upg_devie_tx(quint8(tx));
        if (why)
            *why = job.failure();
        return result;
    };
    p.function = QStringLiteral("vq_upg_devie_tx");
    p.before_data = {report({0x55, 0x6A, tx - 1, 0x01, 0x00}), report({0x55, 0x55, tx}), report({0x55, 0x41, 0x01})};
    p.pace_us = 2000;
    p.transfer_label = "TX升包结果 = ";
    p.warning_at_end = QStringLiteral("444444send upgrade file data =  0 (");
    p.failed_read_statements = QStringList{QStringLiteral("send upgrade file data before"),
                                QStringLiteral("send upgrade file data after"),
                                QStringLiteral("read send upgrade file data before"),
                                QStringLiteral("read send upgrade file data after, res =  -1")};
    p.restart_pause_us = 6000000;
    p.success_statement = QStringLiteral("发送RX重启命令");
    return p;
}

const Procedure kRx = receiver_procedure();
const Procedure kTx1 = transmitter_procedure(1);
const Procedure kTx2 = transmitter_procedure(2);

// Sets up the emulated devices for one row; may replace the image's path.
using Setup = std::function<void(Rig &rig, const Procedure &p, QString &path)>;

// Times of the data reports written, in order.
QList<qint64> data_times(const Rig &rig)
{
    const QList<QByteArray> expected = data_reports_for(rig.contents);
    QList<qint64> times;
    for (const emu::LogEntry &e : rig.writes())
        if (times.size() < expected.size() && e.bytes == expected.at(times.size()))
            times << e.time_us;
    return times;
}

} // namespace

Q_DECLARE_METATYPE(Procedure)
Q_DECLARE_METATYPE(Setup)

namespace {

// Starts a row named after its procedure.
QTestData &row(const Procedure &p, const char *what)
{
    return QTest::newRow(qPrintable(p.name + QLatin1String(": ") + QString::fromUtf8(what))) << p;
}

} // namespace

class TestUpgradeProcedures : public QObject
{
    Q_OBJECT

private slots:
    void warning_after_the_last_report_goes_to_the_verdict_data();
    void warning_after_the_last_report_goes_to_the_verdict();
    void verdict_read_with_the_last_report_data();
    void verdict_read_with_the_last_report();
    void device_loss_during_transfer_data();
    void device_loss_during_transfer();
    void no_verdict_data();
    void no_verdict();
    void link_lost_while_awaiting_the_verdict_data();
    void link_lost_while_awaiting_the_verdict();
    void unusable_size_is_refused_before_the_receiver_is_opened_data();
    void unusable_size_is_refused_before_the_receiver_is_opened();
    void failure_message_and_link_close_order_data();
    void failure_message_and_link_close_order();
};

void TestUpgradeProcedures::warning_after_the_last_report_goes_to_the_verdict_data()
{
    QTest::addColumn<Procedure>("p");
    for (const Procedure &p : {kRx, kTx1, kTx2})
        row(p, "warning with the second of two reports");
}

// A warning after the last data report skips the wait for its clearing.
void TestUpgradeProcedures::warning_after_the_last_report_goes_to_the_verdict()
{
    QFETCH(Procedure, p);
    Rig rig;
    LogCapture log;
    p.script(rig.config()).warnings = {emu::Warning{2, 0x01, 0, -1}};
    const QString path = rig.image(100);

    QCOMPARE(p.run(path), 0);

    QCOMPARE(rig.rx().data_reports(p.target), 2);
    QCOMPARE(log.exact(reply_line(0x60, p.transfer_label, 0x01)), 1);
    QVERIFY(log.plain().contains(QStringLiteral("收到预警 ")));
    QVERIFY(!log.contains(QStringLiteral("消除预警")));
    const QStringList st = log.statements(p.function);
    QCOMPARE(st.count(p.warning_at_end), 1);
    QVERIFY(!st.contains(QStringLiteral("send upgrade file data =  0 (")));
    QCOMPARE(rig.rx().written().last(), kRestartRx);
}

void TestUpgradeProcedures::verdict_read_with_the_last_report_data()
{
    QTest::addColumn<Procedure>("p");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<int>("result");
    for (const Procedure &p : {kRx, kTx1, kTx2})
        row(p, "success") << 1 << 0;
    for (const Procedure &p : {kRx, kTx1})
        row(p, "refused") << 0 << -1;
}

// A device that judges the image at once answers inside the pacing of the
// last data report, so the transfer's own read takes the verdict: there is
// no 5 s wait for it, and a success still goes on to the restart (after its
// pause, for a transmitter).
void TestUpgradeProcedures::verdict_read_with_the_last_report()
{
    QFETCH(Procedure, p);
    QFETCH(int, verdict);
    QFETCH(int, result);
    Rig rig;
    LogCapture log;
    p.script(rig.config()).verdict = verdict;
    p.script(rig.config()).verdict_delay_us = 0;
    const QString path = rig.image(126);

    QCOMPARE(p.run(path), result);

    QCOMPARE(log.plain().last(), reply_line(0x01, p.transfer_label, verdict));
    QCOMPARE(log.exact(QStringLiteral("等待升级结果超时")), 0);
    QCOMPARE(rig.rx().written().count(kRestartRx), verdict == 1 ? 1 : 0);
    const QList<qint64> data = data_times(rig);
    QCOMPARE(data.size(), 2);
    const qint64 pause = verdict == 1 ? p.restart_pause_us : 0;
    QVERIFY2(rig.now_us() - data.last() < pause + 100000, qPrintable(QString::number(rig.now_us() - data.last())));
    if (verdict == 1) {
        QCOMPARE(rig.rx().written().last(), kRestartRx);
        const qint64 restart = rig.time_of_write(kRestartRx) - data.last();
        QVERIFY2(restart >= pause && restart < pause + 100000, qPrintable(QString::number(restart)));
        QCOMPARE(log.statements(p.function).last(), p.success_statement);
    }
    QCOMPARE(rig.rx().open_handles(), 0);
}

void TestUpgradeProcedures::device_loss_during_transfer_data()
{
    QTest::addColumn<Procedure>("p");
    QTest::addColumn<QByteArray>("broken");  // the report that breaks the link; empty: unplugged
    QTest::addColumn<int>("at");             // the data report after which the link fails
    const QByteArray warning = report({0x00, 0x60, 0x01});
    const QByteArray verdict = report({0x00, 0x01, 0x01});
    for (const Procedure &p : {kRx, kTx1, kTx2}) {
        row(p, "warning without the 0x55 header") << warning << 2;
        row(p, "receiver unplugged") << QByteArray() << 2;
    }
    row(kTx1, "verdict without the 0x55 header, first report") << verdict << 1;
}

// A failed read after a data report ends the transfer at once: nothing more
// is sent, and the reason tells a receiver pulled out (no longer listed) from
// a link that broke with the receiver still there, at the report it happened.
void TestUpgradeProcedures::device_loss_during_transfer()
{
    QFETCH(Procedure, p);
    QFETCH(QByteArray, broken);
    QFETCH(int, at);
    Rig rig;
    LogCapture log;
    const bool pulled = broken.isEmpty();
    if (pulled)
        rig.config().unplug_after_data_reports = at;
    else
        p.script(rig.config()).injections = {emu::Injection{at, broken, 0}};
    const int size = 63 * 4;
    const QString path = rig.image(size);

    UpgradeReason why;
    QCOMPARE(p.run(path, &why), -1);

    QCOMPARE(rig.rx().data_reports(p.target), at);
    QCOMPARE(rig.rx().written(), p.before_data + data_reports_for(rig.contents).mid(0, at));
    QVERIFY(!rig.rx().written().contains(kRestartRx));
    QVERIFY(log.plain().contains(QStringLiteral("升级失败(USB设备拔出) ")));
    if (!pulled)
        QVERIFY(log.contains(QStringLiteral("hid接收帧头出错：")));
    // The remaining bytes are logged after every report but the failed one.
    const QStringList st = log.statements(p.function);
    int sent_lines = 0;
    for (const QString &s : st)
        sent_lines += s.startsWith(QLatin1String("send upgrade file data =  ")) ? 1 : 0;
    QCOMPARE(sent_lines, at - 1);
    QStringList tail = p.failed_read_statements;
    if (at > 1)
        tail.prepend(QStringLiteral("send upgrade file data =  %1 (").arg(size - 63 * (at - 1)));
    tail << (pulled ? QStringLiteral("receiver pulled out") : QStringLiteral("link to the receiver lost"));
    QCOMPARE(st.mid(st.size() - tail.size()), tail);

    QCOMPARE(why.code(), pulled ? QStringLiteral("receiver-pulled") : QStringLiteral("link-lost"));
    QCOMPARE(int(why.device), int(p.target));
    QCOMPARE(why.step, QStringLiteral("sending"));
    QCOMPARE(why.done, qint64(at));
    QCOMPARE(why.total, qint64(4));
    // Ended at the failed read, not at a deadline.
    const qint64 last_data = data_times(rig).last();
    QVERIFY2(rig.last_event_time(QStringLiteral("close")) - last_data < p.pace_us + 1000,
             qPrintable(rig.rx().dump()));
    QCOMPARE(rig.rx().open_handles(), 0);
}

void TestUpgradeProcedures::no_verdict_data()
{
    QTest::addColumn<Procedure>("p");
    for (const Procedure &p : {kRx, kTx1, kTx2})
        row(p, "device silent");
}

// Without a verdict the procedure fails 5 s after the last data report.
void TestUpgradeProcedures::no_verdict()
{
    QFETCH(Procedure, p);
    Rig rig;
    LogCapture log;
    p.script(rig.config()).verdict = -1;
    const QString path = rig.image(126);

    UpgradeReason why;
    QCOMPARE(p.run(path, &why), -1);

    QCOMPARE(rig.rx().data_reports(p.target), 2);
    QCOMPARE(log.statements(p.function).last(), QStringLiteral("等待升级结果超时"));
    const QList<qint64> data = data_times(rig);
    QCOMPARE(data.size(), 2);
    const qint64 waited = rig.last_event_time(QStringLiteral("close")) - data.last();
    QVERIFY2(waited >= 5000000 && waited < 5005000, qPrintable(QString::number(waited)));
    QVERIFY(!rig.rx().written().contains(kRestartRx));
    QCOMPARE(rig.rx().open_handles(), 0);
    QCOMPARE(why.code(), QStringLiteral("no-verdict"));
    QCOMPARE(why.step, QStringLiteral("awaiting-result"));
    QCOMPARE(why.seconds, qint64(5));
}

void TestUpgradeProcedures::link_lost_while_awaiting_the_verdict_data()
{
    QTest::addColumn<Procedure>("p");
    QTest::addColumn<bool>("pulled");  // unplugged; else a broken report with the receiver still there
    for (const Procedure &p : {kRx, kTx1, kTx2}) {
        row(p, "receiver unplugged") << true;
        row(p, "broken report") << false;
    }
}

// The link lost while the verdict is awaited ends the procedure at the
// failed read, not 5 s after the last report.
void TestUpgradeProcedures::link_lost_while_awaiting_the_verdict()
{
    QFETCH(Procedure, p);
    QFETCH(bool, pulled);
    Rig rig;
    LogCapture log;
    p.script(rig.config()).verdict = -1;
    // Once the transfer's read after the last report is done.
    const emu::Target target = p.target;
    const qint64 after_us = p.pace_us + 500;
    rig.rx().on_write = [target, after_us, pulled](emu::Receiver &r, const QByteArray &) {
        if (r.data_reports(target) != 2)
            return;
        if (pulled)
            r.schedule(after_us, [](emu::Receiver &rr) { rr.unplug(); });
        else
            r.queue_input(report({0x00, 0x01, 0x01}), after_us);
    };
    const QString path = rig.image(126);

    UpgradeReason why;
    QCOMPARE(p.run(path, &why), -1);
    rig.rx().on_write = nullptr;

    QCOMPARE(rig.rx().data_reports(p.target), 2);
    QCOMPARE(log.statements(p.function).last(),
             pulled ? QStringLiteral("receiver pulled out") : QStringLiteral("link to the receiver lost"));
    QVERIFY(!log.contains(QStringLiteral("等待升级结果超时")));
    const QList<qint64> data = data_times(rig);
    QCOMPARE(data.size(), 2);
    const qint64 waited = rig.last_event_time(QStringLiteral("close")) - data.last();
    QVERIFY2(waited >= after_us && waited < after_us + 5000, qPrintable(QString::number(waited)));
    QVERIFY(!rig.rx().written().contains(kRestartRx));
    QCOMPARE(rig.rx().open_handles(), 0);
    QCOMPARE(why.code(), pulled ? QStringLiteral("receiver-pulled") : QStringLiteral("link-lost"));
    QCOMPARE(int(why.device), int(p.target));
    QCOMPARE(why.step, QStringLiteral("awaiting-result"));
}

void TestUpgradeProcedures::unusable_size_is_refused_before_the_receiver_is_opened_data()
{
    QTest::addColumn<Procedure>("p");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("reason");
    const QString too_large = QStringLiteral("文件过大(不能超过64MB)");
    for (const Procedure &p : {kRx, kTx1, kTx2}) {
        row(p, "empty") << qint64(0) << QStringLiteral("文件为空");
        row(p, "64 MiB and 1 byte") << Q_INT64_C(0x4000001) << too_large;
        row(p, "4 GiB, low 32 bits 0") << Q_INT64_C(0x100000000) << too_large;
        row(p, "4 GiB and 5 bytes") << Q_INT64_C(0x100000005) << too_large;
    }
}

// Refused before the receiver is even opened (a transmitter's lookup
// included): a device put into upgrade mode with nothing to take, or with an
// image cut short, would stay there.
void TestUpgradeProcedures::unusable_size_is_refused_before_the_receiver_is_opened()
{
    QFETCH(Procedure, p);
    QFETCH(qint64, size);
    QFETCH(QString, reason);
    Rig rig;
    LogCapture log;
    const QString path = rig.image(0);
    // Sparse: the size without the disk space.
    QVERIFY(QFile::resize(path, size));

    QCOMPARE(p.run(path), -1);

    QVERIFY(rig.rx().written().isEmpty());
    QCOMPARE(rig.rx().opens(), 0);
    QCOMPARE(rig.rx().events(QStringLiteral("open")).size(), 0);
    QVERIFY(log.statements(p.function).isEmpty());
    QCOMPARE(log.statements(QStringLiteral("check_firmware_file")),
             QStringList{QStringLiteral("升级文件打开失败 =  \"%1\" \"%2\"").arg(QFileInfo(path).absoluteFilePath(), reason)});
}

void TestUpgradeProcedures::failure_message_and_link_close_order_data()
{
    QTest::addColumn<Procedure>("p");
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("open");    // 1: logged while the link was open, 0: after it was closed
    QTest::addColumn<int>("result");

    for (const Procedure &p : {kRx, kTx1, kTx2}) {
        row(p, "refusal: link closed first") << Setup([](Rig &rig, const Procedure &p, QString &) {
            p.script(rig.config()).enter_answers = {emu::Answer{0, 1000}};
        }) << QStringLiteral("等待进入升级结果失败") << 0 << -1;
        row(p, "no verdict: link closed first") << Setup([](Rig &rig, const Procedure &p, QString &) {
            p.script(rig.config()).verdict = -1;
        }) << QStringLiteral("等待升级结果超时") << 0 << -1;
        row(p, "enter deadline: logged first") << Setup([](Rig &rig, const Procedure &p, QString &) {
            p.script(rig.config()).unanswered_enters = 1000;
        }) << QStringLiteral("等待进入升级结果超时") << 1 << -1;
        row(p, "device loss: logged first") << Setup([](Rig &rig, const Procedure &p, QString &) {
            p.script(rig.config()).injections = {emu::Injection{2, report({0x00, 0x60, 0x01}), 0}};
        }) << QStringLiteral("升级失败(USB设备拔出) ") << 1 << -1;
        row(p, "warning not cleared: logged first") << Setup([](Rig &rig, const Procedure &p, QString &) {
            p.script(rig.config()).warnings = {emu::Warning{1, 0x01, 0, -1}};
        }) << QStringLiteral("升级失败(5秒内未返回消除预警值) ") << 1 << -1;
    }
    for (const Procedure &p : {kTx1, kTx2}) {
        row(p, "lookup deadline: logged first") << Setup([](Rig &rig, const Procedure &p, QString &) {
            p.transmitter(rig.config())->lookup_reply.silent = true;
        }) << QStringLiteral("来获取对应的连接超时") << 1 << -1;
        row(p, "not listed: logged first") << Setup([](Rig &rig, const Procedure &p, QString &) {
            p.transmitter(rig.config())->connected = false;
        }) << QStringLiteral("异常，在列表中找不到该设备,默认已经升级成功") << 1 << 0;
    }
}

// Some ends of a procedure close the link before their message, the others after.
void TestUpgradeProcedures::failure_message_and_link_close_order()
{
    QFETCH(Procedure, p);
    QFETCH(Setup, setup);
    QFETCH(QString, message);
    QFETCH(int, open);
    QFETCH(int, result);
    Rig rig;
    LogCapture log;
    LinkStateAtMessages link_state(log);
    QString path = rig.image(63 * 3);
    setup(rig, p, path);

    QCOMPARE(p.run(path), result);

    QCOMPARE(link_state.open_at(message), open);
    QCOMPARE(rig.rx().open_handles(), 0);
    QCOMPARE(rig.rx().closes(), 1);
}

QTEST_GUILESS_MAIN(TestUpgradeProcedures)
#include "test_upgrade_procedures.moc"
