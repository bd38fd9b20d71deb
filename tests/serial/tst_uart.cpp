// The serial port layer over real pseudo-terminals.

#include "emulatorclock.h"
#include "headsetemulator.h"
#include "logcapture.h"
#include "serialfixture.h"

#include <QSerialPortInfo>
#include <QtTest>

namespace {

// Expected for ReadError as well as ResourceError, and at most once per loss of the port.
const QString gone_message = QStringLiteral("ResourceError 串口被拔出!");

// The statement message (the one after the empty message) containing the text.
QString statement_with(const LogCapture &log, const QString &text)
{
    // A missing statement gives an empty string, so the checks that callers make on its content
    // fail rather than index the list with -1.
    const int i = log.index_of(text);
    return i < 0 ? QString() : log.messages().at(i);
}

// Byte counts that read_data_from_uart logged, in order.
QList<int> logged_read_sizes(const LogCapture &log)
{
    // The same function also logs texts such as "start read". toInt() rejects those and sets the
    // flag anew for each text, so just the numeric statements are collected.
    QList<int> sizes;
    bool number = false;
    for (const QString &text : log.statements(QStringLiteral("read_data_from_uart"))) {
        const int size = text.toInt(&number);
        if (number)
            sizes.append(size);
    }
    return sizes;
}

} // namespace

// There is no shared fixture: each test builds its own Uart, declared after the emulator so that
// it is destroyed first. Tests that move bytes over the line also create an EmulatorClock before
// the emulator. The LogCapture is placed where counting should begin, often after the Uart so that
// messages from construction stay out. Tests that need no working line use a port name that cannot
// be opened.
class TestUart : public QObject
{
    Q_OBJECT

private slots:
    void list_filter_data();
    void list_filter();
    void list_logs_every_port();

    void open_logs_and_starts_empty();
    void stale_bytes_are_discarded_at_open();
    void unopenable_port_still_usable_object();
    void bytes_reach_fifo_in_64_byte_reads();
    void ready_read_logs_each_step();
    void fifo_takes_oldest_first_and_reports_only_unconsumed_data();
    void fifo_survives_compaction_with_interleaved_appends();
    void write_data_reaches_the_line();
    void open_uart_data();
    void open_uart();
    void close_logs_once_and_returns_zero();
    void destructor_closes_and_logs();
    void check_uart_writable();
    void port_errors_data();
    void port_errors();
    void vanished_peer_closes_port_once();
};

// A port is left out just when its description equals the built-in text exactly. Text before or
// after it, a part of it or no description at all keeps the port listed, in the original order.
// Names and descriptions are parallel lists and must have the same length, because list_filter()
// pairs them by index.
void TestUart::list_filter_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("descriptions");
    QTest::addColumn<QStringList>("listed");

    QTest::newRow("no ports") << QStringList() << QStringList() << QStringList();
    QTest::newRow("only built-in ports")
        << QStringList{"COM1", "COM2"} << QStringList{"通信端口", "通信端口"} << QStringList();
    QTest::newRow("adapter kept, order kept")
        << QStringList{"COM7", "COM1", "COM3"}
        << QStringList{"USB-SERIAL CH340", "通信端口", "Silicon Labs CP210x"}
        << QStringList{"COM7", "COM3"};
    QTest::newRow("text added after") << QStringList{"COM1"} << QStringList{"通信端口 (COM1)"}
                                      << QStringList{"COM1"};
    QTest::newRow("blank before") << QStringList{"COM1"} << QStringList{" 通信端口"} << QStringList{"COM1"};
    QTest::newRow("part of the text") << QStringList{"COM1"} << QStringList{"通信端"} << QStringList{"COM1"};
    QTest::newRow("no description") << QStringList{"ttyUSB0"} << QStringList{""} << QStringList{"ttyUSB0"};
}

void TestUart::list_filter()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, descriptions);
    QFETCH(QStringList, listed);
    QList<QPair<QString, QString>> ports;
    for (int i = 0; i < names.size(); ++i)
        ports.append(qMakePair(names.at(i), descriptions.at(i)));
    QCOMPARE(Uart::select_listed_ports(ports), listed);
}

void TestUart::list_logs_every_port()
{
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    // Without ports the loop below would check nothing and pass, so the test is reported as
    // skipped instead.
    if (infos.isEmpty())
        QSKIP("this machine has no serial port to list");
    LogCapture log;
    const QStringList listed = Uart::get_uart_list();
    for (const QSerialPortInfo &info : infos) {
        const QString m = statement_with(log, QStringLiteral("name: \"%1\"").arg(info.portName()));
        QVERIFY2(!m.isEmpty(), qPrintable(info.portName()));
        // Every label starts a line of its own.
        for (const char *label : {"\nDescription:", "\nManufacturer:", "\nSerial Number:", "\nSystem Location"})
            QVERIFY2(m.contains(QLatin1String(label)), qPrintable(m));
        // The real list must follow the same exact-match rule as select_listed_ports(), while the
        // log also covers the ports that are left out.
        QCOMPARE(listed.contains(info.portName()), info.description() != QStringLiteral("通信端口"));
    }
}

void TestUart::open_logs_and_starts_empty()
{
    HeadsetEmulator emu;
    QVERIFY(emu.is_ready());
    LogCapture log;
    Uart uart(emu.port_name(), 115200, 8, "N", 1);
    QVERIFY(uart.is_open());
    QCOMPARE(uart.get_fifo_len(), 0);
    QVERIFY(uart.get_fifo_data().isEmpty());

    const QString short_name = emu.port_name().mid(5);  // "pts/N"
    const QString opened = statement_with(log, QStringLiteral(" open succeed"));
    QVERIFY2(opened.contains(QStringLiteral("port  \"%1\"  open succeed").arg(short_name)), qPrintable(opened));
    QVERIFY(opened.startsWith(QLatin1String("[ ../a4471_upgrader/utilities/uart.cpp : ")));
    QVERIFY(opened.contains(QLatin1String(" : Uart \"")));
    const int constructed = log.index_of(QStringLiteral("Uart Construct!"));
    // The open attempt is logged before the constructor's closing statement, so the order of the
    // two shows that the port was opened during construction.
    QVERIFY(constructed > log.index_of(QStringLiteral(" open succeed")));
    QCOMPARE(log.messages().at(constructed - 1), QString());  // a statement opens with an empty message
}

void TestUart::stale_bytes_are_discarded_at_open()
{
    EmulatorClock clock;
    HeadsetEmulator emu;
    // Written before any Uart exists, so these bytes are already waiting when the port is opened.
    emu.write_now(hx("AA DD A5 03 00 31 32 33 00 11 22"));

    Uart uart(emu.port_name(), 115200, 8, "N", 1);
    QVERIFY(uart.is_open());
    // A wait that is expected to run out: it gives stale bytes time to show up, since checking the
    // FIFO once right after opening could miss a late arrival.
    QVERIFY(!turn_until([&] { return uart.get_fifo_len() > 0; }, 50));

    const QByteArray fresh = HeadsetEmulator::frame(0xB1, hx("05"));
    emu.write_now(fresh);
    QVERIFY(wait_fifo(uart, fresh.size()));
    // Equality with the fresh frame alone also proves that none of the old bytes came in ahead of
    // it.
    QCOMPARE(uart.get_fifo_data(), fresh);
}

void TestUart::unopenable_port_still_usable_object()
{
    LogCapture log;
    Uart uart(QStringLiteral("/dev/a4471-no-such-port"), 115200, 8, "N", 1);
    QVERIFY(!uart.is_open());
    QVERIFY(log.contains(QStringLiteral(" open faild error msg:")));
    QVERIFY(log.contains(QStringLiteral("Uart Construct!")));

    QByteArray target("x");
    // A failed read returns -1 and leaves the target as it was. The "x" would reveal a cleared or
    // overwritten buffer, as 0x7E does for the single byte below.
    QCOMPARE(uart.read_data_from_uart(&target), -1);
    QCOMPARE(target, QByteArray("x"));
    QCOMPARE(uart.get_fifo_len(), 0);
    quint8 byte = 0x7E;
    QCOMPARE(uart.read_fifo_byte(&byte), -1);
    QCOMPARE(byte, quint8(0x7E));
    // The result is 1 here just as on an open port, so callers cannot learn from it whether the
    // bytes went out.
    QCOMPARE(uart.write_data("\xBB\xDD", 2), 1);
}

void TestUart::bytes_reach_fifo_in_64_byte_reads()
{
    EmulatorClock clock;
    HeadsetEmulator emu;
    Uart uart(emu.port_name(), 115200, 8, "N", 1);
    LogCapture log;

    // Because 7 is odd, i * 7 + 3 gives 200 different byte values. A lost, repeated or swapped
    // piece therefore changes the comparison.
    QByteArray burst;
    for (int i = 0; i < 200; ++i)
        burst.append(char(i * 7 + 3));
    emu.write_now(burst);
    QVERIFY(wait_fifo(uart, burst.size()));
    QCOMPARE(uart.get_fifo_data(), burst);

    const QList<int> sizes = logged_read_sizes(log);
    int total = 0;
    for (int n : sizes) {
        QVERIFY2(n <= 64, qPrintable(QString::number(n)));
        total += n;
    }
    QCOMPARE(total, burst.size());
    // With at most 64 bytes per read, 200 bytes need three full reads for 192 and a fourth for the
    // last 8. More reads are allowed because the burst may arrive in smaller pieces.
    QVERIFY(sizes.size() >= 4);
    // Each signal leads to one read, so bytes beyond the first 64 must be announced by a further
    // "readyread" and not fetched in a loop.
    QCOMPARE(log.count(QStringLiteral("readyread")), sizes.size());
    QVERIFY(log.messages().contains(QStringLiteral("readyread")));  // plain: no header
}

void TestUart::ready_read_logs_each_step()
{
    EmulatorClock clock;
    HeadsetEmulator emu;
    Uart uart(emu.port_name(), 115200, 8, "N", 1);
    LogCapture log;
    emu.write_now(hx("AA DD E5 00 00 92"));
    QVERIFY(wait_fifo(uart, 6));

    // The statements of one read: function and text; the fourth one's text
    // is the number of bytes read.
    const QList<QPair<QString, QString>> steps{{QStringLiteral("do_uart_ready_read"), QStringLiteral("Hello")},
                                               {QStringLiteral("read_data_from_uart"), QStringLiteral("start read")},
                                               {QStringLiteral("read_data_from_uart"), QStringLiteral("stop read")},
                                               {QStringLiteral("read_data_from_uart"), QString()},
                                               {QStringLiteral("read_data_from_uart"), QStringLiteral("stop fifo write")}};
    const QStringList m = log.messages();
    int reads = 0;
    int total = 0;
    // Six bytes may arrive in several reads, so the search goes on behind each hit and the sizes
    // are added up. indexOf() compares whole strings, so a longer message that contains
    // "readyread" is not taken as a start.
    for (int i = m.indexOf(QStringLiteral("readyread")); i >= 0; i = m.indexOf(QStringLiteral("readyread"), i + 1)) {
        ++reads;
        // The plain "readyread", then five statements, each after its empty message.
        QVERIFY2(i + 2 * steps.size() < m.size(), qPrintable(m.mid(i).join('|')));
        // Statement k stands at i + 2 + 2 * k. With "readyread" at 0, the statements are at 2, 4,
        // 6, 8 and 10 and the empty messages at the odd places between.
        for (int k = 0; k < steps.size(); ++k) {
            LogStatement statement;
            QVERIFY2(log.statement_at(i + 2 + 2 * k, &statement), qPrintable(m.at(i + 2 + 2 * k)));
            QCOMPARE(statement.file, QStringLiteral("../a4471_upgrader/utilities/uart.cpp"));
            QCOMPARE(statement.function, steps.at(k).first);
            // The byte count varies with how the data arrives, so it is checked to be a number and
            // summed instead of compared with a fixed text.
            if (k == 3) {
                bool number = false;
                total += statement.text.toInt(&number);
                QVERIFY2(number, qPrintable(statement.text));
            } else {
                QCOMPARE(statement.text, steps.at(k).second);
            }
        }
    }
    QVERIFY(reads >= 1);
    QCOMPARE(total, 6);
    QVERIFY(!log.contains(QStringLiteral("read empty")));
    QVERIFY(!log.contains(QStringLiteral("read error")));
}

void TestUart::fifo_takes_oldest_first_and_reports_only_unconsumed_data()
{
    EmulatorClock clock;
    HeadsetEmulator emu;
    Uart uart(emu.port_name(), 115200, 8, "N", 1);
    emu.write_now(hx("01 02 03 04 05"));
    QVERIFY(wait_fifo(uart, 5));

    quint8 b = 0;
    QCOMPARE(uart.read_fifo_byte(&b), 0);
    QCOMPARE(b, quint8(0x01));
    QCOMPARE(uart.read_fifo_byte(&b), 0);
    QCOMPARE(b, quint8(0x02));
    QCOMPARE(uart.get_fifo_len(), 3);
    QCOMPARE(uart.get_fifo_data(), hx("03 04 05"));
    QCOMPARE(uart.get_fifo_data(), hx("03 04 05"));  // copying takes nothing
    QCOMPARE(uart.peek_fifo(2), hx("03 04"));
    // Asking for more than is queued gives what there is, without padding.
    QCOMPARE(uart.peek_fifo(100), hx("03 04 05"));

    // Appending after a partial take must not bring back the consumed 01 and 02 or disturb the
    // order of 03 04 05.
    emu.write_now(hx("06"));
    QVERIFY(wait_fifo(uart, 4));
    QCOMPARE(uart.get_fifo_data(), hx("03 04 05 06"));

    uart.clear_fifo();
    QCOMPARE(uart.get_fifo_len(), 0);
    QCOMPARE(uart.read_fifo_byte(&b), -1);
    // A read from the empty FIFO leaves the variable alone, so it still holds the last byte taken.
    QCOMPARE(b, quint8(0x02));
}

void TestUart::fifo_survives_compaction_with_interleaved_appends()
{
    // The port cannot be opened, so nothing arrives by itself and append_fifo() is the one source
    // of data.
    Uart uart(QStringLiteral("/dev/a4471-no-such-port"), 115200, 8, "N", 1);
    QByteArray expected;
    int next = 0;
    // Appends and takes of varying sizes; the model is a plain byte array.
    for (int round = 0; round < 60; ++round) {
        QByteArray chunk;
        // Chunks grow from 37 to 259 bytes over seven rounds. The values repeat after 251, which
        // matches none of these sizes, so bytes read from a wrong offset are unlikely to look
        // right.
        for (int i = 0; i < 37 * (round % 7 + 1); ++i)
            chunk.append(char(next++ % 251));
        uart.append_fifo(chunk);
        expected.append(chunk);
        // Every third round drains the FIFO and the others take a varying amount. Round 0 adds 37
        // and takes 37, round 1 adds 74 and takes 58, and round 2 adds 111 to the remaining 16 and
        // takes 87, which leaves 40. The amount is fixed beforehand because the loop shrinks the
        // model.
        const int take = (round % 3 == 0) ? expected.size() : 29 * (round % 5 + 1);
        // The second condition is needed when a round asks for more than is queued: round 7 adds
        // 37 bytes to an empty FIFO but would take 87.
        for (int i = 0; i < take && !expected.isEmpty(); ++i) {
            quint8 b = 0;
            QCOMPARE(uart.read_fifo_byte(&b), 0);
            QCOMPARE(b, quint8(expected.at(0)));
            expected.remove(0, 1);
        }
        QCOMPARE(uart.get_fifo_len(), expected.size());
        QCOMPARE(uart.get_fifo_data(), expected);
        QCOMPARE(uart.peek_fifo(10), expected.left(10));
    }
}

void TestUart::write_data_reaches_the_line()
{
    EmulatorClock clock;
    HeadsetEmulator emu;
    Uart uart(emu.port_name(), 115200, 8, "N", 1);
    const QByteArray bytes = hx("BB DD A5 00 00 C3");
    QCOMPARE(uart.write_data(bytes.constData(), bytes.size()), 1);
    QVERIFY(turn_until([&] { return emu.received_bytes().size() >= bytes.size(); }));
    QCOMPARE(emu.received_bytes(), bytes);

    uart.close();
    // Writing to a closed port still returns 1, so the arrival of the bytes at the emulator,
    // checked above, is the real proof of sending.
    QCOMPARE(uart.write_data(bytes.constData(), bytes.size()), 1);
}

void TestUart::open_uart_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("logged");

    // The constructor has already opened the port, so this is a second open. QSerialPort reports
    // it as OpenError, number 3, yet open_uart() returns true because the port is usable.
    QTest::newRow("already open") << "open" << true << "open faild error No:  3 error msg: ";
    QTest::newRow("closed before") << "closed" << true << " open succeed";
    QTest::newRow("no such port") << "missing" << false << " open faild error No: ";
}

void TestUart::open_uart()
{
    QFETCH(QString, situation);
    QFETCH(bool, result);
    QFETCH(QString, logged);

    HeadsetEmulator emu;
    const QString name = situation == "missing" ? QStringLiteral("/dev/a4471-no-such-port") : emu.port_name();
    Uart uart(name, 115200, 8, "N", 1);
    if (situation == "closed")
        uart.close();

    // Created after the constructor and the optional close, so an " open succeed" found here comes
    // from open_uart() and not from construction.
    LogCapture log;
    QCOMPARE(uart.open_uart(), result);
    // The state of the port is checked apart from the result: the failed second open must not
    // close a port that was working.
    QCOMPARE(uart.is_open(), situation != "missing");
    const int at = log.index_of(logged);
    QVERIFY2(at >= 0, qPrintable(log.messages().join('|')));
    QVERIFY(log.messages().at(at).contains(QLatin1String("comport ")));
    const int flag = log.index_of(QStringLiteral("uart open flag is "));
    // The flag statement sums up the attempt and therefore has to come after the message about its
    // outcome.
    QVERIFY(flag > at);
    QVERIFY(log.messages().at(flag).endsWith(result ? QStringLiteral("uart open flag is  true")
                                                    : QStringLiteral("uart open flag is  false")));
}

void TestUart::close_logs_once_and_returns_zero()
{
    HeadsetEmulator emu;
    Uart uart(emu.port_name(), 115200, 8, "N", 1);
    QCOMPARE(emu.slave_open_count(), 1);
    LogCapture log;
    QCOMPARE(uart.close(), 0);
    QVERIFY(!uart.is_open());
    // Counted on the emulator's side, which shows that the port was really released and not just
    // marked as closed.
    QCOMPARE(emu.slave_open_count(), 0);
    QCOMPARE(uart.close(), 0);
    // The count covers both close() calls, so the second one returned 0 without logging again.
    QCOMPARE(log.count(QStringLiteral("222222222222close uart com ")), 1);
    QVERIFY(log.contains(QStringLiteral("222222222222close uart com  \"%1\"").arg(emu.port_name().mid(5))));
}

void TestUart::destructor_closes_and_logs()
{
    HeadsetEmulator emu;
    LogCapture log;
    // Created on the heap so that the destructor runs while the emulator and the log still exist
    // to observe it.
    auto *uart = new Uart(emu.port_name(), 115200, 8, "N", 1);
    QCOMPARE(emu.slave_open_count(), 1);
    delete uart;
    QCOMPARE(emu.slave_open_count(), 0);
    const QString m = statement_with(log, QStringLiteral("close uart com "));
    QVERIFY(m.contains(QLatin1String(" : ~Uart \"")));
    // The destructor logs its own statement. The prefix belongs to close(), so its absence shows
    // that close() logged nothing here.
    QVERIFY(!log.contains(QStringLiteral("222222222222")));
}

void TestUart::check_uart_writable()
{
    HeadsetEmulator emu;
    Uart uart(emu.port_name(), 115200, 8, "N", 1);
    QVERIFY(uart.check_uart_writable());
    QVERIFY(uart.is_open());
    uart.close();
    // Asking about a closed port must not open it as a side effect, which the next check confirms.
    QVERIFY(!uart.check_uart_writable());
    QVERIFY(!uart.is_open());
}

// Resource and read errors are treated as loss of the port and close it. The other errors listed
// leave it open and silent, including OpenError, which a second open_uart() call raises on a
// working port.
void TestUart::port_errors_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("closes");

    QTest::newRow("resource") << int(QSerialPort::ResourceError) << true;
    QTest::newRow("read") << int(QSerialPort::ReadError) << true;
    QTest::newRow("parity") << int(QSerialPort::ParityError) << false;
    QTest::newRow("framing") << int(QSerialPort::FramingError) << false;
    QTest::newRow("write") << int(QSerialPort::WriteError) << false;
    QTest::newRow("timeout") << int(QSerialPort::TimeoutError) << false;
    QTest::newRow("open") << int(QSerialPort::OpenError) << false;
    QTest::newRow("unknown") << int(QSerialPort::UnknownError) << false;
}

void TestUart::port_errors()
{
    QFETCH(int, error);
    QFETCH(bool, closes);
    HeadsetEmulator emu;
    Uart uart(emu.port_name(), 115200, 8, "N", 1);
    LogCapture log;
    // The handler is called directly, since most of these errors cannot be produced on demand over
    // a pseudo-terminal.
    uart.do_uart_error(QSerialPort::SerialPortError(error));
    QCOMPARE(uart.is_open(), !closes);
    QCOMPARE(log.count(gone_message), closes ? 1 : 0);
    if (!closes)
        QVERIFY(log.messages().isEmpty());
}

void TestUart::vanished_peer_closes_port_once()
{
    EmulatorClock clock;
    HeadsetEmulator emu;
    Uart uart(emu.port_name(), 115200, 8, "N", 1);
    emu.write_now(hx("01 02"));
    QVERIFY(wait_fifo(uart, 2));

    // Starts after the two bytes have arrived, so the message counts below concern the unplugging
    // and not the earlier read.
    LogCapture log;
    emu.unplug();
    QVERIFY(turn_until([&] { return !uart.is_open(); }, 200));
    TimeOut::delay_msec(100);  // a closed port stays quiet
    QCOMPARE(log.count(gone_message), 1);
    // A generous upper limit that fails if the handler keeps being called for the dead port,
    // without fixing the exact number of messages.
    QVERIFY(log.messages().size() < 50);
    // Closing on an error does not clear the FIFO, so bytes received before the loss can still be
    // taken, while new reads from the port return -1.
    QCOMPARE(uart.get_fifo_data(), hx("01 02"));
    QByteArray target;
    QCOMPARE(uart.read_data_from_uart(&target), -1);
}

// Passes on the result of qExec, which is 0 when all tests passed and nonzero otherwise.
int run_uart_tests(int argc, char **argv)
{
    TestUart t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_uart.moc"
