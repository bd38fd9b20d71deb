// The refresh button against the emulated receiver: the version queries on
// the wire, the rows they fill, the deadlines and the messages.

#include "emu_receiver.h"
#include "hid_api.h"
#include "linkstate.h"
#include "logcapture.h"
#include "mainwindow.h"
#include "noticerecorder.h"
#include "testaccess.h"
#include "virtualclock.h"
#include "utilities/configs.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using emu::report;

namespace {

// Answers every notice with OK and keeps what it said; questions are shown.
NoticeRecorder &notice_recorder()
{
    // Built on the first call, which initTestCase() makes after QTEST_MAIN has created the
    // application object, and kept until the process ends, so one recorder serves the whole run.
    static NoticeRecorder recorder;
    return recorder;
}

// Not-connected texts of the test's settings file: one per row, so that the
// rows can be told apart.
const QString kRxOff = QStringLiteral("RX offline");
const QString kTx1Off = QStringLiteral("TX1 offline");
const QString kTx2Off = QStringLiteral("TX2 offline");

// The three "_ver_status" keys carry the names of the labels that row() looks up. Their texts must
// stay equal to kRxOff, kTx1Off and kTx2Off: init() compares the TX1 row with kTx1Off before each
// test.
const char kSettings[] =
    "[language]\n"
    "app_language=1\n"
    "[language_1]\n"
    "lan_is_exist=1\n"
    "[language_msg_1]\n"
    "lb_dev_cur_rx_ver=RX:\n"
    "lb_dev_cur_tx1_ver=TX1:\n"
    "lb_dev_cur_tx2_ver=TX2:\n"
    "lb_dev_cur_rx_ver_status=RX offline\n"
    "lb_dev_cur_tx1_ver_status=TX1 offline\n"
    "lb_dev_cur_tx2_ver_status=TX2 offline\n"
    "lb_dev_upg_tx_ver=File\n"
    "lb_dev_upg_ver_status=none\n"
    "btn_dev_refresh=Refresh\n"
    "btn_upg_ok=Upgrade\n"
    "btn_txt_btn_new_start_upg_ing=Upgrading\n"
    "btn_txt_btn_new_start_upg_success=Done\n"
    "btn_txt_btn_new_start_upg_fail=Failed\n"
    "btn_txt_message_box=Notice\n"
    "error_message_0=Latest\n";

// Both transmitters get the same bytes 55 48 0D and are told apart by the fourth, 1 or 2; the
// receiver has a code of its own, 5E. report() fills up to the full 64 bytes, so these can be
// compared directly with what written() returns.
const QByteArray kQueryTx1 = report({0x55, 0x48, 0x0D, 0x01});
const QByteArray kQueryTx2 = report({0x55, 0x48, 0x0D, 0x02});
const QByteArray kQueryRx = report({0x55, 0x5E, 0x00, 0x03});

// Texts of the refresh's log statements, in order.
QStringList refresh_statements(const LogCapture &log)
{
    return log.statements(QStringLiteral("on_btn_dev_refresh_clicked"));
}

// The messages that start with `prefix`, in order.
QStringList lines_starting(const LogCapture &log, const QString &prefix)
{
    QStringList out;
    for (const QString &m : log.messages())
        if (m.startsWith(prefix))
            out << m;
    return out;
}

QString hex(const QByteArray &bytes)
{
    int end = bytes.size();
    while (end > 0 && bytes.at(end - 1) == 0)
        --end;
    return QString::fromLatin1(bytes.left(end).toHex(' '));
}

// What crossed the link, one line each: "open 2", "nonblocking 1",
// "W 55 48 0d 01", "R 55 0d ...", "close" (reports without their zero fill).
QStringList trace()
{
    // One list holds writes, reads and link events in the order of the log, so a single comparison
    // checks the sequence as well as the contents. Any other kind of entry becomes a "failed" line
    // and breaks that comparison.
    QStringList out;
    for (const emu::LogEntry &e : emu::receiver().log()) {
        switch (e.kind) {
        case emu::LogEntry::Written:
            out << QStringLiteral("W ") + hex(e.bytes);
            break;
        case emu::LogEntry::Read:
            out << QStringLiteral("R ") + hex(e.bytes);
            break;
        case emu::LogEntry::Event:
            // The interface is added to "open" alone, because the number shows which of the
            // receiver's interfaces was taken; other events appear as their bare note.
            out << (e.note == QLatin1String("open") ? QStringLiteral("open %1").arg(e.interface) : e.note);
            break;
        default:
            out << QStringLiteral("failed ") + e.note;
            break;
        }
    }
    return out;
}

// Clock time in microseconds of the first write with exactly these bytes, or -1 when there was
// none. The tests compare written() with the expected queries before they subtract two of these
// times, so a -1 does not slip into a difference.
qint64 write_time(const QByteArray &bytes)
{
    for (const emu::LogEntry &e : emu::receiver().entries(emu::LogEntry::Written))
        if (e.bytes == bytes)
            return e.time_us;
    return -1;
}

// Time of the last close, or -1 without one. The receiver is asked last, so this also marks the
// end of the wait for its answer.
qint64 close_time()
{
    const QList<emu::LogEntry> closes = emu::receiver().events(QStringLiteral("close"));
    return closes.isEmpty() ? -1 : closes.last().time_us;
}

// Sets up the emulated receiver for one row.
using Setup = std::function<void(emu::Config &)>;
// Changes the emulated receiver between two refreshes.
using Change = std::function<void(emu::Receiver &)>;

} // namespace

// Needed to pass these types through QTest::addColumn and QFETCH. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Change)

class TestRefresh : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void refresh_exchanges_reports_in_order();
    void rows_show_versions_data();
    void rows_show_versions();
    void silent_transmitter_fails_at_deadline_data();
    void silent_transmitter_fails_at_deadline();
    void late_or_stray_transmitter_answers_data();
    void late_or_stray_transmitter_answers();
    void receiver_answer_is_bounded_data();
    void receiver_answer_is_bounded();
    void open_failure_keeps_rows_data();
    void open_failure_keeps_rows();
    void second_refresh_resets_rows_data();
    void second_refresh_resets_rows();
    void receive_callback_notes_version_reply_data();
    void receive_callback_notes_version_reply();

private:
    void refresh();
    QString row(const char *name);

    // The current directory while the tests run. It is deleted with the test object, after
    // cleanupTestCase() has moved out of it.
    QTemporaryDir folder;
    QString previous_dir;
    std::unique_ptr<ScopedVirtualClock> clock;
    // Declared after the clock and therefore destroyed before it, the same order that cleanup()
    // follows.
    std::unique_ptr<MainWindow> window;
};

// Builds a folder with an "ini" subfolder holding the settings and one firmware file, then makes
// it the current directory. The windows that init() creates later find their texts there, whatever
// directory the test was started from.
void TestRefresh::initTestCase()
{
    QVERIFY(folder.isValid());
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("ini")));
    QFile settings(folder.filePath(QStringLiteral("ini/4471_upgrader.ini")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(kSettings);
    settings.close();
    QFile firmware(folder.filePath(QStringLiteral("ini/V1.0.0.4_app.bin")));
    QVERIFY(firmware.open(QIODevice::WriteOnly));
    firmware.write(QByteArray(100, '\x5A'));
    firmware.close();

    previous_dir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    // Puts null in place of the configs object and deletes the one handed back; deleting null does
    // nothing, so it does not matter whether one existed. It comes after the change of directory
    // so that settings loaded earlier from elsewhere do not stay in use.
    delete TestAccess::replace_configs(nullptr);
    notice_recorder().clear();
}

void TestRefresh::cleanupTestCase()
{
    delete TestAccess::replace_configs(nullptr);
    // Leaves the temporary folder before it is deleted; Windows refuses to remove the current
    // directory of a process.
    QDir::setCurrent(previous_dir);
}

void TestRefresh::init()
{
    // The clock comes first, so that the window is built and used on virtual time and a wait of
    // 3000 ms costs no real time.
    clock.reset(new ScopedVirtualClock);
    emu::receiver().reset();
    emu::Config &c = emu::receiver().config();
    // Three different versions, so that an answer shown in the wrong row makes a comparison fail.
    c.tx1.version = {1, 2, 3, 4};
    c.tx2.version = {1, 0, 0, 5};
    c.rx.version = {2, 0, 1, 7};
    window.reset(new MainWindow);
    // Shows that the settings file was really read. Without it, a test that expects an offline
    // text could fail for a reason that has nothing to do with the refresh.
    QCOMPARE(row("lb_dev_cur_tx1_ver_status"), kTx1Off);
    // Drops whatever building the window put in the emulator's log, so that trace() and written()
    // start with the refresh.
    emu::receiver().clear_log();
}

// The window goes first, while the emulator and the clock it may still use are in place. The reset
// then discards the configuration changes of the test, and the real clock returns last.
void TestRefresh::cleanup()
{
    window.reset();
    emu::receiver().reset();
    clock.reset();
}

// click() runs the connected slot before it returns, so the whole refresh, waits included, is over
// when this ends and the tests can compare at once. A failed QVERIFY leaves just this helper: the
// test is marked as failed, but its caller goes on.
void TestRefresh::refresh()
{
    auto *button = window->findChild<QPushButton *>(QStringLiteral("btn_dev_refresh"));
    QVERIFY(button);
    button->click();
}

// A missing label gives a text that matches no expected row, so the comparison fails and names the
// label instead of crashing on a null pointer.
QString TestRefresh::row(const char *name)
{
    auto *label = window->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no label %1>").arg(QLatin1String(name));
}

void TestRefresh::refresh_exchanges_reports_in_order()
{
    LogCapture log;
    refresh();

    const QStringList expected = {
        QStringLiteral("open 2"),
        QStringLiteral("nonblocking 1"),
        QStringLiteral("W 55 48 0d 01"),
        QStringLiteral("R 55 0d 00 01 02 03 04"),
        QStringLiteral("W 55 48 0d 02"),
        QStringLiteral("R 55 0d 00 01 00 00 05"),
        QStringLiteral("W 55 5e 00 03"),
        QStringLiteral("R 55 5e 02 00 01 07"),
        QStringLiteral("close"),
    };
    QCOMPARE(trace(), expected);
    // trace() has dropped the zero fill, so the full report length is checked separately.
    for (const QByteArray &w : emu::receiver().written())
        QCOMPARE(w.size(), 64);
    QCOMPARE(emu::receiver().written(), QList<QByteArray>({kQueryTx1, kQueryTx2, kQueryRx}));

    QCOMPARE(row("lb_dev_cur_tx1_ver_status"), QStringLiteral("V1.2.3.4"));
    QCOMPARE(row("lb_dev_cur_tx2_ver_status"), QStringLiteral("V1.0.0.5"));
    QCOMPARE(row("lb_dev_cur_rx_ver_status"), QStringLiteral("V2.0.1.7"));

    QCOMPARE(refresh_statements(log), QStringList({QStringLiteral("HID初始化成功!!!")}));
    // data[0] is byte 2 of the report. For 0d it lies before the version and is 00; for 5e it is
    // already the first version byte, 02.
    QCOMPARE(lines_starting(log, QStringLiteral("Cmd ")),
             QStringList({QStringLiteral("Cmd  \"0d\" data[0] =  \"00\""),
                          QStringLiteral("Cmd  \"0d\" Version =  \"01\" \"02\" \"03\" \"04\""),
                          QStringLiteral("Cmd  \"0d\" data[0] =  \"00\""),
                          QStringLiteral("Cmd  \"0d\" Version =  \"01\" \"00\" \"00\" \"05\""),
                          QStringLiteral("Cmd  \"5e\" data[0] =  \"02\""),
                          QStringLiteral("Cmd  \"5e\" Version =  \"02\" \"00\" \"01\" \"07\"")}));
    QCOMPARE(log.count(QStringLiteral("读取版本号未回应")), 0);

    // The link lives for the refresh only.
    QCOMPARE(emu::receiver().open_handles(), 0);
    QCOMPARE(emu::receiver().enumerations_outstanding(), 0);
    // The text the window keeps is the receiver's version, not that of a transmitter.
    QCOMPARE(TestAccess::version_text(*window), QStringLiteral("V2.0.1.7"));
    QVERIFY2(emu::receiver().violations().isEmpty(), qPrintable(emu::receiver().violations().join('\n')));
}

void TestRefresh::rows_show_versions_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("tx1");
    QTest::addColumn<QString>("tx2");
    QTest::addColumn<QString>("rx");
    QTest::newRow("all present") << Setup([](emu::Config &) {}) << "V1.2.3.4" << "V1.0.0.5" << "V2.0.1.7";
    QTest::newRow("TX2 not connected, RX asked all the same")
        << Setup([](emu::Config &c) { c.tx2.connected = false; }) << "V1.2.3.4" << kTx2Off << "V2.0.1.7";
    QTest::newRow("TX1 reporting 1.0.0.0 itself")
        << Setup([](emu::Config &c) { c.tx1.version = {1, 0, 0, 0}; }) << kTx1Off << "V1.0.0.5" << "V2.0.1.7";
    // 0xC8 is 12 * 16 + 8 = 200. Read as a signed char it would come out as -56, so this row holds
    // the bytes to unsigned decimal.
    QTest::newRow("version byte 0xC8 is 200")
        << Setup([](emu::Config &c) { c.tx1.version = {0xC8, 0, 0, 1}; }) << "V200.0.0.1" << "V1.0.0.5"
        << "V2.0.1.7";
    QTest::newRow("byte 2 of a TX answer not read") << Setup([](emu::Config &c) {
        c.tx1.version_byte2 = 0xFF;
        c.tx2.version_byte2 = 0x0D;
    }) << "V1.2.3.4" << "V1.0.0.5" << "V2.0.1.7";
    // The receiver's answer must carry the code 5E; with 33 in its place the version bytes are not
    // taken over.
    QTest::newRow("RX answering with another reply code is unread")
        << Setup([](emu::Config &c) { c.rx.version_reply_code = 0x33; }) << "V1.2.3.4" << "V1.0.0.5" << kRxOff;
    QTest::newRow("RX 1.0.0.0 is shown")
        << Setup([](emu::Config &c) { c.rx.version = {1, 0, 0, 0}; }) << "V1.2.3.4" << "V1.0.0.5" << "V1.0.0.0";
    QTest::newRow("no transmitter") << Setup([](emu::Config &c) {
        c.tx1.connected = false;
        c.tx2.connected = false;
    }) << kTx1Off << kTx2Off << "V2.0.1.7";
}

void TestRefresh::rows_show_versions()
{
    QFETCH(Setup, setup);
    QFETCH(QString, tx1);
    QFETCH(QString, tx2);
    QFETCH(QString, rx);
    setup(emu::receiver().config());
    refresh();
    QCOMPARE(row("lb_dev_cur_tx1_ver_status"), tx1);
    QCOMPARE(row("lb_dev_cur_tx2_ver_status"), tx2);
    QCOMPARE(row("lb_dev_cur_rx_ver_status"), rx);
    // The same three queries go out in every row: a device that is absent or gives an odd answer
    // does not keep the next one from being asked.
    QCOMPARE(emu::receiver().written(), QList<QByteArray>({kQueryTx1, kQueryTx2, kQueryRx}));
}

void TestRefresh::silent_transmitter_fails_at_deadline_data()
{
    QTest::addColumn<int>("silent");
    QTest::addColumn<QString>("tx1");
    QTest::addColumn<QString>("failure");
    QTest::newRow("TX1 silent") << 1 << kTx1Off << "获取TX1版本号失败!!!";
    QTest::newRow("TX2 silent") << 2 << "V1.2.3.4" << "获取TX2版本号失败!!!";
}

void TestRefresh::silent_transmitter_fails_at_deadline()
{
    QFETCH(int, silent);
    QFETCH(QString, tx1);
    QFETCH(QString, failure);
    emu::Config &c = emu::receiver().config();
    (silent == 1 ? c.tx1 : c.tx2).version_reply.silent = true;

    LogCapture log;
    // Notes the state of the link at each message, which cannot be told afterwards, when the
    // refresh has closed it. It refers to the log and so is declared after it.
    LinkStateAtMessages link_state(log);
    refresh();

    // The failure is logged while the link is open; the next device is asked all the same.
    QCOMPARE(link_state.open_at(failure), 1);
    const QByteArray silent_query = silent == 1 ? kQueryTx1 : kQueryTx2;
    const QByteArray next_query = silent == 1 ? kQueryTx2 : kQueryRx;
    QCOMPARE(emu::receiver().written(), QList<QByteArray>({kQueryTx1, kQueryTx2, kQueryRx}));
    // The next query goes out as soon as the silent device is given up, so the distance between
    // the two writes is the length of the wait.
    const qint64 waited = write_time(next_query) - write_time(silent_query);
    // In microseconds: 3000 ms, at most 1 ms early and 0.1 ms late.
    QVERIFY2(waited >= 2999000 && waited <= 3000100, qPrintable(QString::number(waited)));

    QCOMPARE(refresh_statements(log), QStringList({QStringLiteral("HID初始化成功!!!"), failure}));
    QCOMPARE(row("lb_dev_cur_tx1_ver_status"), tx1);
    QCOMPARE(row("lb_dev_cur_tx2_ver_status"), silent == 2 ? kTx2Off : QStringLiteral("V1.0.0.5"));
    QCOMPARE(row("lb_dev_cur_rx_ver_status"), QStringLiteral("V2.0.1.7"));
    // This message belongs to an unanswered receiver; a silent transmitter is reported by its own
    // failure text instead.
    QCOMPARE(log.count(QStringLiteral("读取版本号未回应")), 0);
    QCOMPARE(emu::receiver().open_handles(), 0);
}

void TestRefresh::late_or_stray_transmitter_answers_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QString>("extra_line");
    QTest::addColumn<qint64>("gives_up_us");  // from the query to the next one, when not answered
    QTest::newRow("answer at 2990 ms")
        << Setup([](emu::Config &c) { c.tx1.version_reply.delay_us = 2990000; }) << true << QString() << qint64(0);
    // The answer falls due 10 ms after the wait has ended. It must not fill the TX1 row, nor
    // disturb the versions of the devices asked next.
    QTest::newRow("answer at 3010 ms")
        << Setup([](emu::Config &c) { c.tx1.version_reply.delay_us = 3010000; }) << false << QString()
        << qint64(3000000);
    // The stray report comes 1500 ms into the wait and must not start it afresh: giving up stays
    // at 3000 ms and does not move to 4500 ms.
    QTest::newRow("0x60 while silent is skipped") << Setup([](emu::Config &c) {
        c.tx1.version_reply.silent = true;
        c.tx1.version_reply.stray = {report({0x55, 0x60, 0x01})};
        c.tx1.version_reply.delay_us = 1500000;
    }) << false << "Cmd  \"60\" data[0] =  \"01\"" << qint64(3000000);
    QTest::newRow("0x60 before the answer is skipped") << Setup([](emu::Config &c) {
        c.tx1.version_reply.stray = {report({0x55, 0x60, 0x01})};
        c.tx1.version_reply.delay_us = 1500000;
    }) << true << "Cmd  \"60\" data[0] =  \"01\"" << qint64(0);
    // A read that fails ends that device's wait at once.
    QTest::newRow("answer with a wrong header")
        << Setup([](emu::Config &c) { c.tx1.version_reply.header = 0x00; }) << false << "hid接收帧头出错： 0"
        << qint64(1000);
}

void TestRefresh::late_or_stray_transmitter_answers()
{
    QFETCH(Setup, setup);
    QFETCH(bool, answered);
    QFETCH(QString, extra_line);
    QFETCH(qint64, gives_up_us);
    setup(emu::receiver().config());
    // Copied before the refresh from the row's own setup; it is empty for the rows without a stray
    // report, and the loop below then checks nothing.
    const QList<QByteArray> stray = emu::receiver().config().tx1.version_reply.stray;

    LogCapture log;
    refresh();

    if (!extra_line.isEmpty())
        QCOMPARE(log.count(extra_line), 1);
    // A stray report was read and passed over.
    for (const QByteArray &r : stray)
        QVERIFY(emu::receiver().read().contains(r));
    if (answered) {
        QCOMPARE(row("lb_dev_cur_tx1_ver_status"), QStringLiteral("V1.2.3.4"));
        QCOMPARE(emu::receiver().written(), QList<QByteArray>({kQueryTx1, kQueryTx2, kQueryRx}));
    } else {
        QCOMPARE(row("lb_dev_cur_tx1_ver_status"), kTx1Off);
        // The others are asked all the same.
        QCOMPARE(emu::receiver().written(), QList<QByteArray>({kQueryTx1, kQueryTx2, kQueryRx}));
        QCOMPARE(row("lb_dev_cur_tx2_ver_status"), QStringLiteral("V1.0.0.5"));
        QCOMPARE(row("lb_dev_cur_rx_ver_status"), QStringLiteral("V2.0.1.7"));
        QCOMPARE(refresh_statements(log).last(), QStringLiteral("获取TX1版本号失败!!!"));
        // The failure still comes 3000 ms after the query.
        const qint64 waited = write_time(kQueryTx2) - write_time(kQueryTx1);
        // The limits follow the row. A silent or late TX1 gives 2999000 to 3000100 microseconds;
        // the wrong header, with gives_up_us at 1000, gives 0 to 1100, since the failed read ends
        // that wait early.
        QVERIFY2(waited >= gives_up_us - 1000 && waited <= gives_up_us + 100, qPrintable(QString::number(waited)));
    }
}

void TestRefresh::receiver_answer_is_bounded_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("rx");
    QTest::addColumn<qint64>("min_wait_us");
    QTest::addColumn<qint64>("max_wait_us");
    QTest::addColumn<QString>("extra_line");
    QTest::newRow("silent: gives up after 3000 ms")
        << Setup([](emu::Config &c) { c.rx.version_reply.silent = true; }) << kRxOff << qint64(2999000)
        << qint64(3001000) << QString();
    QTest::newRow("answer at 2900 ms") << Setup([](emu::Config &c) { c.rx.version_reply.delay_us = 2900000; })
                                       << "V2.0.1.7" << qint64(2900000) << qint64(2901000) << QString();
    // The upper limit of 3001 ms lies before the answer is due at 3100 ms, so the link must
    // already be closed by then.
    QTest::newRow("answer at 3100 ms is too late")
        << Setup([](emu::Config &c) { c.rx.version_reply.delay_us = 3100000; }) << kRxOff << qint64(2999000)
        << qint64(3001000) << QString();
    QTest::newRow("wrong header ends the wait") << Setup([](emu::Config &c) { c.rx.version_reply.header = 0x00; })
                                                << kRxOff << qint64(0) << qint64(2000) << "hid接收帧头出错： 0";
    // The third write is the receiver's query. Both transmitters have answered by then and keep
    // their versions, and the receiver's wait ends within 1 ms instead of running to its deadline.
    QTest::newRow("receiver gone after the query") << Setup([](emu::Config &c) { c.unplug_after_writes = 3; })
                                                   << kRxOff << qint64(0) << qint64(1000) << QString();
    QTest::newRow("a report with another code is skipped") << Setup([](emu::Config &c) {
        c.rx.version_reply.stray = {report({0x55, 0x60, 0x01, 0x02, 0x03})};
    }) << "V2.0.1.7" << qint64(1000) << qint64(3000) << "Cmd  \"60\" is not the answer: ignored";
}

void TestRefresh::receiver_answer_is_bounded()
{
    QFETCH(Setup, setup);
    QFETCH(QString, rx);
    QFETCH(qint64, min_wait_us);
    QFETCH(qint64, max_wait_us);
    QFETCH(QString, extra_line);
    setup(emu::receiver().config());

    LogCapture log;
    refresh();

    QCOMPARE(emu::receiver().written(), QList<QByteArray>({kQueryTx1, kQueryTx2, kQueryRx}));
    QCOMPARE(row("lb_dev_cur_tx1_ver_status"), QStringLiteral("V1.2.3.4"));
    QCOMPARE(row("lb_dev_cur_tx2_ver_status"), QStringLiteral("V1.0.0.5"));
    QCOMPARE(row("lb_dev_cur_rx_ver_status"), rx);
    // The message comes once whenever the receiver's row stays offline, whether the wait ran out,
    // a read failed or the device went away.
    QCOMPARE(log.count(QStringLiteral("读取版本号未回应")), rx == kRxOff ? 1 : 0);
    if (!extra_line.isEmpty())
        QCOMPARE(log.count(extra_line), 1);
    // Nothing is asked after the receiver, so the close directly follows the end of its wait.
    const qint64 waited = close_time() - write_time(kQueryRx);
    QVERIFY2(waited >= min_wait_us && waited <= max_wait_us, qPrintable(QString::number(waited)));
    QCOMPARE(emu::receiver().stalled_reads(), 0);
    // Unlike a silent transmitter, a receiver without an answer adds no statement of the click
    // handler itself.
    QCOMPARE(refresh_statements(log), QStringList({QStringLiteral("HID初始化成功!!!")}));
    QCOMPARE(emu::receiver().open_handles(), 0);
}

void TestRefresh::open_failure_keeps_rows_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::newRow("no receiver") << Setup([](emu::Config &c) { c.plugged = false; });
    // The link opens interface 2, the third one, which a device with two interfaces does not have.
    QTest::newRow("two interfaces") << Setup([](emu::Config &c) { c.interfaces = 2; });
    QTest::newRow("hid_init fails") << Setup([](emu::Config &c) { c.init_fails = true; });
    QTest::newRow("path cannot be opened") << Setup([](emu::Config &c) { c.open_fails = true; });
}

void TestRefresh::open_failure_keeps_rows()
{
    QFETCH(Setup, setup);
    setup(emu::receiver().config());
    LogCapture log;
    refresh();
    QCOMPARE(refresh_statements(log), QStringList({QStringLiteral("HID初始化失败!!!")}));
    QVERIFY(emu::receiver().written().isEmpty());
    // Zero also where a path was found but could not be opened.
    QCOMPARE(emu::receiver().opens(), 0);
    // A list of devices obtained on the way must be freed on the failing paths too.
    QCOMPARE(emu::receiver().enumerations_outstanding(), 0);
    QCOMPARE(row("lb_dev_cur_tx1_ver_status"), kTx1Off);
    QCOMPARE(row("lb_dev_cur_tx2_ver_status"), kTx2Off);
    QCOMPARE(row("lb_dev_cur_rx_ver_status"), kRxOff);
    QCOMPARE(emu::receiver().open_handles(), 0);
}

void TestRefresh::second_refresh_resets_rows_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QString>("tx1");
    QTest::addColumn<QString>("tx2");
    QTest::addColumn<QString>("rx");
    QTest::newRow("receiver unplugged") << Change([](emu::Receiver &r) { r.unplug(); }) << kTx1Off << kTx2Off
                                        << kRxOff;
    QTest::newRow("TX1 silent") << Change([](emu::Receiver &r) { r.config().tx1.version_reply.silent = true; })
                                << kTx1Off << "V1.0.0.5" << "V2.0.1.7";
    QTest::newRow("TX2 switched off") << Change([](emu::Receiver &r) { r.config().tx2.connected = false; })
                                      << "V1.2.3.4" << kTx2Off << "V2.0.1.7";
    QTest::newRow("RX silent") << Change([](emu::Receiver &r) { r.config().rx.version_reply.silent = true; })
                               << "V1.2.3.4" << "V1.0.0.5" << kRxOff;
}

void TestRefresh::second_refresh_resets_rows()
{
    QFETCH(Change, change);
    QFETCH(QString, tx1);
    QFETCH(QString, tx2);
    QFETCH(QString, rx);
    refresh();
    QCOMPARE(row("lb_dev_cur_tx1_ver_status"), QStringLiteral("V1.2.3.4"));
    QCOMPARE(row("lb_dev_cur_tx2_ver_status"), QStringLiteral("V1.0.0.5"));
    QCOMPARE(row("lb_dev_cur_rx_ver_status"), QStringLiteral("V2.0.1.7"));

    change(emu::receiver());
    refresh();
    QCOMPARE(row("lb_dev_cur_tx1_ver_status"), tx1);
    QCOMPARE(row("lb_dev_cur_tx2_ver_status"), tx2);
    QCOMPARE(row("lb_dev_cur_rx_ver_status"), rx);
    QCOMPARE(emu::receiver().open_handles(), 0);
}

void TestRefresh::receive_callback_notes_version_reply_data()
{
    QTest::addColumn<int>("flag");
    QTest::addColumn<int>("cmd");
    QTest::addColumn<int>("statements_expected");
    QTest::newRow("version reply") << 0 << 0x5E << 1;
    QTest::newRow("other flag") << 1 << 0x5E << 0;
    QTest::newRow("other code") << 0 << 0x0D << 0;
}

// Calls the window's receive callback directly, without a link or a thread. The length passed is
// 64, the size of the whole report, although the payload holds the 62 bytes after the first two,
// just as the receive path hands it over.
void TestRefresh::receive_callback_notes_version_reply()
{
    QFETCH(int, flag);
    QFETCH(int, cmd);
    QFETCH(int, statements_expected);
    unsigned char payload[62] = {2, 0, 1, 7};
    LogCapture log;
    QCOMPARE(TestAccess::receive_handler(flag, quint8(cmd), payload, 64, window.get()), 0);
    const QStringList found = log.statements(QStringLiteral("RecvHidUsbCmdHandler"));
    QCOMPARE(found.size(), statements_expected);
    if (statements_expected)
        QCOMPARE(found.first(), QStringLiteral("GetVersion!!!!!!!!!!!!!!!"));
    // A noted reply leaves two messages in the log, the other calls none at all; this also catches
    // output that the search by function name would miss.
    QCOMPARE(log.messages().size(), statements_expected * 2);
}

// The window needs a full QApplication, which QTEST_MAIN creates; the guiless variant would not do
// here.
QTEST_MAIN(TestRefresh)
#include "test_refresh.moc"
