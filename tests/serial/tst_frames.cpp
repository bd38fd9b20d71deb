// XOR checksum, frame sender and the receive side of Communication (FIFO,
// decoding passes, messages), over real pseudo-terminals.

#include "emulatorclock.h"
#include "headsetemulator.h"
#include "logcapture.h"
#include "serialfixture.h"

#include "process/communication.h"
#include "utilities/checksum_xor.h"

#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

// The quoted FIFO dump of a position message.
QString position_dump(const QString &message)
{
    static const QRegularExpression re(QStringLiteral(" fifo= \"([^\"]*)\"$"));
    const QRegularExpressionMatch m = re.match(message);
    return m.hasMatch() ? m.captured(1) : QStringLiteral("<none>");
}

} // namespace

// Drives Communication through the link that LinkOverPty sets up: emu writes or receives raw
// bytes, uart holds the receive FIFO, and com encodes and decodes frames. QtTest calls init() and
// cleanup() around each test function and each data row, so FIFO content and decoder position
// never pass from one row to the next. Receive tests follow one pattern: deliver() fills the FIFO,
// one read_data() call makes one decoding pass, then the frame and what is left in the FIFO are
// compared.
class TestFrames : public QObject, private LinkOverPty
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void checksum_data();
    void checksum();
    void checksum_null_pointer();

    void send_data_data();
    void send_data();
    void send_data_log();

    void decode_data();
    void decode();
    void frame_split_over_two_reads();
    void partial_frame_keeps_position_across_calls();
    void reset_keeps_len_and_payload();
    void position_message_data();
    void position_message();
    void console_messages();
    void decoder_position_belongs_to_each_object();
    void check_cmd_valid();
    void no_uart();
    void com_uart_open_close();

private:
    // Returns once the bytes are in the FIFO, so a following read_data() sees the complete input
    // instead of racing the line. The length is taken before writing because earlier bytes may
    // still be queued: with 6 left over and 7 written, it waits for 13.
    void deliver(const QByteArray &bytes)
    {
        const int before = uart->get_fifo_len();
        emu->write_now(bytes);
        QVERIFY(wait_fifo(*uart, before + bytes.size()));
    }

};

void TestFrames::init()
{
    QVERIFY(open_link());  // also drops what a failed init left behind
}

void TestFrames::cleanup()
{
    close_link();
}

void TestFrames::checksum_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("sum");

    // The sum starts at 0 and takes in the sync bytes too: BB ^ DD = 66, 66 ^ A5 = C3, and the two
    // zero length bytes change nothing.
    QTest::newRow("request A5") << hx("BB DD A5 00 00") << 0xC3;
    // A frame followed by its own checksum always cancels to zero, since x ^ x = 0.
    QTest::newRow("request A5 with its checksum") << hx("BB DD A5 00 00 C3") << 0x00;
    QTest::newRow("prelude") << hx("BB DD 07 01 00 01") << 0x61;
    QTest::newRow("reply B1") << hx("AA DD B1 01 00 05") << 0xC2;
    QTest::newRow("single byte") << hx("5A") << 0x5A;
    QTest::newRow("cancelling bytes") << hx("12 34 12 34") << 0x00;
    QTest::newRow("high bit") << hx("80 01") << 0x81;
}

void TestFrames::checksum()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, sum);
    LogCapture log;
    // Both sides are narrowed to quint8 so that sums with the top bit set, such as 0x81, compare
    // as unsigned bytes whatever the signedness of char.
    QCOMPARE(quint8(Checksum_XOR::get_checksum_XOR_8(bytes.constData(), quint32(bytes.size()))), quint8(sum));
    QVERIFY(log.messages().isEmpty());
}

void TestFrames::checksum_null_pointer()
{
    LogCapture log;
    // The length is deliberately not zero: the pointer alone must decide that nothing is read,
    // that the sum is 0 and that one message is logged.
    QCOMPARE(int(Checksum_XOR::get_checksum_XOR_8(nullptr, 5)), 0);
    QCOMPARE(log.messages().size(), 1);
    // The source line is matched as any number, so edits to the checksum code do not break the
    // test, while path, function and text are fixed.
    static const QRegularExpression re(QStringLiteral(
        "^\\.\\./a4471_upgrader/utilities/checksum_xor\\.cpp \\d+ "
        "Checksum_XOR::get_checksum_XOR_8: data is NULL$"));
    QVERIFY2(re.match(log.messages().first()).hasMatch(), qPrintable(log.messages().first()));
}

// Expected bytes on the wire are BB DD, the command, the length with its low byte first, the
// payload, and the XOR of everything before it. The len column is separate from the payload
// because the length field decides how many payload bytes are sent.
void TestFrames::send_data_data()
{
    QTest::addColumn<int>("cmd");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("len");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("A5 without payload") << 0xA5 << QByteArray() << 0 << hx("BB DD A5 00 00 C3");
    QTest::newRow("prelude 07 01") << 0x07 << hx("01") << 1 << hx("BB DD 07 01 00 01 61");
    const QByteArray rfid = hx("01 02 03 04 05 06");
    QByteArray rfid_wire = hx("BB DD E4 06 00") + rfid;
    // The sum is computed before append() changes the array, so it covers sync, header and payload
    // but not itself. Using the real checksum function here is sound because checksum() compares
    // it with literal values.
    rfid_wire.append(Checksum_XOR::get_checksum_XOR_8(rfid_wire.constData(), quint32(rfid_wire.size())));
    QTest::newRow("six-byte rfid") << 0xE4 << rfid << 6 << rfid_wire;
    // With len 1 the bytes 02 and 03 are neither sent nor summed: 66 ^ F8 ^ 01 ^ 01 = 9E.
    QTest::newRow("length cuts the payload") << 0xF8 << hx("01 02 03") << 1 << hx("BB DD F8 01 00 01 9E");
    // The two missing bytes go out as zeros, so the frame is as long as its header says: 66 ^ F8 ^
    // 03 ^ 01 = 9C.
    QTest::newRow("short payload padded") << 0xF8 << hx("01") << 3 << hx("BB DD F8 03 00 01 00 00 9C");
    QByteArray big(300, '\x11');
    // 300 is 0x012C, sent as 2C 01. This row fails if the high length byte is lost or the two are
    // swapped.
    QByteArray big_wire = hx("BB DD E4 2C 01") + big;
    big_wire.append(Checksum_XOR::get_checksum_XOR_8(big_wire.constData(), quint32(big_wire.size())));
    QTest::newRow("length above 255") << 0xE4 << big << 300 << big_wire;
}

void TestFrames::send_data()
{
    QFETCH(int, cmd);
    QFETCH(QByteArray, payload);
    QFETCH(int, len);
    QFETCH(QByteArray, wire);

    UartFrame f;
    f.cmd = quint8(cmd);
    f.len = quint16(len);
    f.payload = payload;
    QCOMPARE(com->send_data(f), 0);
    // Waiting for the count comes first because the bytes may arrive in pieces. The comparison
    // after it then also catches extra bytes that have already arrived.
    QVERIFY(turn_until([&] { return emu->received_bytes().size() >= wire.size(); }));
    QCOMPARE(emu->received_bytes(), wire);
    QCOMPARE(emu->requests().size(), 1);
    QVERIFY(emu->requests().first().checksum_ok);
}

void TestFrames::send_data_log()
{
    LogCapture log;
    UartFrame f;
    f.cmd = 0xA5;
    QCOMPARE(com->send_data(f), 0);
    QVERIFY(log.contains(QStringLiteral("len= 0")));
    const QString sent = log.messages().at(log.index_of(QStringLiteral("send frame xor: ")));
    // The checksum is logged in decimal, 195 being 0xC3. The calculated length is the payload plus
    // 6: two sync bytes, command, two length bytes and checksum.
    QVERIFY2(sent.endsWith(QStringLiteral("send frame xor:  195 len= 0 calc length= 6 \n"
                                          "send frame is:  \"BBDDA50000C3\"")),
             qPrintable(sent));
    QVERIFY(sent.contains(QLatin1String(": send_data \"")));

    // Without this the search below could find the statement of the first frame.
    log.clear();
    f.cmd = 0xE4;
    f.payload = QByteArray(30, '\x7F');
    f.len = 30;
    com->send_data(f);
    const QString long_sent = log.messages().at(log.index_of(QStringLiteral("send frame xor: ")));
    QVERIFY(long_sent.contains(QLatin1String("calc length= 36 ")));
    // The logged dump stops after 25 bytes: 5 of header and 20 of payload, although the frame has
    // 36.
    QVERIFY2(long_sent.endsWith(QStringLiteral("send frame is:  \"BBDDE41E00") + QStringLiteral("7F").repeated(20) + "\""),
             qPrintable(long_sent));
}

void TestFrames::decode_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("cmd");
    QTest::addColumn<int>("len");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("left");

    const QByteArray b1 = hx("AA DD B1 01 00 05 C2");
    QTest::newRow("B1 with one byte") << b1 << true << 0xB1 << 1 << hx("05") << QByteArray();
    // The decoded fields stay readable after a checksum failure, so callers must go by the result
    // of read_data() and not by the frame content.
    QTest::newRow("bad checksum") << hx("AA DD B1 01 00 05 C3") << false << 0xB1 << 1 << hx("05") << QByteArray();
    // A checksum failure ends the pass just as a good frame does. The frame behind it stays queued
    // for the next call.
    QTest::newRow("bad checksum, frame behind stays")
        << hx("AA DD B1 01 00 05 C3") + hx("AA DD E5 00 00 92") << false << 0xB1 << 1 << hx("05")
        << hx("AA DD E5 00 00 92");
    // The second AA is dropped as a wrong second sync byte and is not tried as a new first one. DD
    // then finds the decoder waiting for AA, and the rest is consumed without a frame.
    QTest::newRow("AA AA DD not recognised") << hx("AA AA DD B1 01 00 05 C2") << false << 0 << 0 << QByteArray()
                                             << QByteArray();
    // After AA DD the next byte is taken as the command. AA is not an accepted command, so the
    // decoder starts over, and the remaining bytes hold no further AA.
    QTest::newRow("AA DD AA DD not recognised") << hx("AA DD AA DD B1 01 00 05 C2") << false << 0 << 0
                                                << QByteArray() << QByteArray();
    QTest::newRow("zero length") << hx("AA DD E5 00 00 92") << true << 0xE5 << 0 << QByteArray() << QByteArray();
    QTest::newRow("two frames, second stays") << b1 + hx("AA DD E5 00 00 92") << true << 0xB1 << 1 << hx("05")
                                              << hx("AA DD E5 00 00 92");
    QTest::newRow("garbage before") << hx("00 FF 12 AA 34 DD") + b1 << true << 0xB1 << 1 << hx("05")
                                    << QByteArray();
    QTest::newRow("refused command") << HeadsetEmulator::frame(0x99, hx("05")) << false << 0 << 0 << QByteArray()
                                     << QByteArray();
    // Payload bytes are counted, not searched for sync values, so AA DD inside a payload does not
    // start a new frame.
    QTest::newRow("sync values in payload") << HeadsetEmulator::frame(0xA5, hx("AA DD AA")) << true << 0xA5 << 3
                                            << hx("AA DD AA") << QByteArray();
    // The length arrives as 2C 01. Reading just its low byte would end the payload after 44 bytes.
    const QByteArray long_payload(300, '\xAA');
    QTest::newRow("length above 255") << HeadsetEmulator::frame(0xF0, long_payload) << true << 0xF0 << 300
                                      << long_payload << QByteArray();
    QTest::newRow("sent-frame sync is not a reply") << hx("BB DD A5 00 00 C3") << false << 0 << 0 << QByteArray()
                                                    << QByteArray();
}

void TestFrames::decode()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, result);
    QFETCH(int, cmd);
    QFETCH(int, len);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, left);

    deliver(input);
    QCOMPARE(com->read_data(false), result);
    const UartFrame f = com->get_recv_frame();
    QCOMPARE(int(f.cmd), cmd);
    QCOMPARE(int(f.len), len);
    QCOMPARE(f.payload, payload);
    // Compared before the next pass, which would consume what a row expects to be left.
    QCOMPARE(com->get_uart_fifo(), left);

    // Whatever happened, the next frame decodes from a clean start.
    com->read_data(false);
    // In the rows that leave an E5 frame behind, the pass just made has taken it, so the next
    // frame decoded must be this A3 one.
    deliver(HeadsetEmulator::frame(0xA3, hx("10 20")));
    QVERIFY(com->read_data(false));
    QCOMPARE(int(com->get_recv_frame().cmd), 0xA3);
    QCOMPARE(com->get_recv_frame().payload, hx("10 20"));
}

void TestFrames::frame_split_over_two_reads()
{
    const QByteArray whole = HeadsetEmulator::frame(0xA5, "123");
    // The cut falls after the first payload byte: AA DD A5 03 00 31 now, 32 33 and the checksum
    // later. The first pass empties the FIFO, so the 31 has to survive inside the decoder.
    deliver(whole.left(6));
    QVERIFY(!com->read_data(false));
    QCOMPARE(uart->get_fifo_len(), 0);
    deliver(whole.mid(6));
    QVERIFY(com->read_data(false));
    QCOMPARE(int(com->get_recv_frame().cmd), 0xA5);
    QCOMPARE(com->get_recv_frame().payload, QByteArray("123"));
}

void TestFrames::partial_frame_keeps_position_across_calls()
{
    // Byte by byte: each call consumes one byte and only the last completes.
    const QByteArray whole = HeadsetEmulator::frame(0xE3, hx("01 02 03 04 05 06"));
    // The frame has 5 + 6 + 1 = 12 bytes, so the first eleven calls return false and the call for
    // i = 11 returns true.
    for (int i = 0; i < whole.size(); ++i) {
        deliver(whole.mid(i, 1));
        QCOMPARE(com->read_data(false), i == whole.size() - 1);
    }
    QCOMPARE(com->get_recv_frame().payload, hx("01 02 03 04 05 06"));
}

void TestFrames::reset_keeps_len_and_payload()
{
    deliver(HeadsetEmulator::frame(0xB1, hx("05 06")));
    QVERIFY(com->read_data(false));
    deliver(hx("AA DD"));  // a new frame begins ...
    QVERIFY(!com->read_data(false));
    deliver(hx("01 02 03"));

    LogCapture log;
    // A reset returns true although no frame was decoded. It empties the FIFO and zeroes the
    // command, while length and payload keep the values of the last B1 frame.
    QVERIFY(com->read_data(true));
    QCOMPARE(uart->get_fifo_len(), 0);
    const UartFrame f = com->get_recv_frame();
    QCOMPARE(int(f.cmd), 0);
    QCOMPARE(int(f.len), 2);
    QCOMPARE(f.payload, hx("05 06"));
    QVERIFY(log.contains(QStringLiteral("reset decode")));

    // ... and is forgotten: the decoder waits for a first sync byte again.
    deliver(hx("A5 01 00 05") + HeadsetEmulator::frame(0xE5, hx("03")));
    // Had the earlier AA DD been remembered, A5 01 00 05 would continue that frame and the AA
    // behind it would be read as its checksum. The expected sum is D6, so the pass would fail
    // instead of reaching E5.
    QVERIFY(com->read_data(false));
    QCOMPARE(int(com->get_recv_frame().cmd), 0xE5);
}

void TestFrames::position_message_data()
{
    QTest::addColumn<int>("behind");
    QTest::addColumn<bool>("cut");

    QTest::newRow("nothing behind") << 0 << false;
    QTest::newRow("ten bytes") << 10 << false;
    QTest::newRow("64 bytes") << 64 << false;
    QTest::newRow("65 bytes") << 65 << true;
    QTest::newRow("4000 bytes") << 4000 << true;
}

void TestFrames::position_message()
{
    QFETCH(int, behind);
    QFETCH(bool, cut);

    QByteArray rest;
    // The filler runs from 10 to 4F and so never contains AA. No second frame start can add
    // another position message to the one counted below.
    for (int i = 0; i < behind; ++i)
        rest.append(char(0x10 + i % 0x40));
    deliver(hx("AA") + rest);

    LogCapture log;
    QVERIFY(!com->read_data(false));
    QCOMPARE(log.count(QStringLiteral("state = ")), 1);
    const QString m = log.messages().at(log.index_of(QStringLiteral("state = ")));
    QVERIFY2(m.contains(QLatin1String("state =  1  len= 0  frame len= 0  fifo= ")), qPrintable(m));
    QVERIFY(m.contains(QLatin1String(": read_data \"")));
    // The dump shows BB first, although AA was delivered, and then at most 64 of the bytes still
    // queued. The dots appear from the 65th byte on.
    QString expected = QStringLiteral("BB") + QString::fromLatin1(rest.left(64).toHex().toUpper());
    if (cut)
        expected += QStringLiteral("...");
    QCOMPARE(position_dump(m), expected);
}

void TestFrames::console_messages()
{
    // Both frames are queued at once. The first pass ends with the good B1 frame, so the refused
    // command 3C is met in the second pass and its message comes later in the log.
    deliver(HeadsetEmulator::frame(0xB1, hx("05")) + HeadsetEmulator::frame(0x3C, hx("05")));
    LogCapture log;
    QVERIFY(com->read_data(false));
    QVERIFY(!com->read_data(false));

    const int good = log.index_of(QStringLiteral("state cmd data correct= "));
    const int bad = log.index_of(QStringLiteral("state cmd data wrong= "));
    QVERIFY(good >= 0 && bad > good);
    for (int i : {good, bad}) {
        const QString m = log.messages().at(i);
        QVERIFY2(m.startsWith(QLatin1String("\nconsole: [ ../a4471_upgrader/process/communication.cpp : ")),
                 qPrintable(m));
        QVERIFY(m.contains(QLatin1String(" : read_data \"")));
        QVERIFY(m.endsWith(QLatin1Char('\n')));
        QVERIFY(!log.messages().at(i - 1).isEmpty());  // no empty message before it
    }
    QVERIFY(log.messages().at(good).endsWith(QStringLiteral("state cmd data correct=  b1 \n")));
    QVERIFY(log.messages().at(bad).endsWith(QStringLiteral("state cmd data wrong=  3c \n")));
    QCOMPARE(log.count(QStringLiteral("console")), 2);
}

void TestFrames::decoder_position_belongs_to_each_object()
{
    // Each object is built on the one before it. Reverse destruction removes Communication before
    // its Uart, and the Uart before the emulator behind its port.
    HeadsetEmulator other_emu;
    Uart other_uart(other_emu.port_name(), 115200, 8, "N", 1);
    Communication other(&other_uart);

    // This object stops inside the payload of a long frame ...
    const QByteArray long_frame = HeadsetEmulator::frame(0xB1, QByteArray(0x40, 'x'));
    // The frame has 70 bytes. Stopping after 15 leaves 54 payload bytes to come, so a position
    // shared between objects would swallow the whole 7-byte reply below as payload.
    deliver(long_frame.left(15));
    QVERIFY(!com->read_data(false));

    // ... which does not swallow the other object's reply.
    const QByteArray reply = HeadsetEmulator::frame(0xB1, hx("05"));
    other_emu.write_now(reply);
    QVERIFY(wait_fifo(other_uart, reply.size()));
    QVERIFY(other.read_data(false));
    QCOMPARE(other.get_recv_frame().payload, hx("05"));

    // The first object still continues where it stopped.
    deliver(long_frame.mid(15));
    QVERIFY(com->read_data(false));
    QCOMPARE(com->get_recv_frame().payload, QByteArray(0x40, 'x'));
}

void TestFrames::check_cmd_valid()
{
    const QList<int> accepted{0x07, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xB1, 0xE3, 0xE4, 0xE5, 0xF0, 0xF1, 0xF2, 0xF8};
    // The counter is an int because a quint8 would wrap from 255 to 0 and never end the loop.
    for (int b = 0; b < 256; ++b)
        QVERIFY2(Communication::check_cmd_valid(quint8(b)) == accepted.contains(b), qPrintable(QString::number(b, 16)));
}

// Without a Uart the calls report failure through their results: -1 for sending, false for
// reading, even with a reset, and 2 for opening. Closing still counts as done and returns 0.
void TestFrames::no_uart()
{
    LogCapture log;
    Communication none(nullptr);
    QVERIFY(log.contains(QStringLiteral("Communication::Communication: uart is null")));
    UartFrame f;
    f.cmd = 0xA5;
    QCOMPARE(none.send_data(f), -1);
    QVERIFY(!none.read_data(true));
    QVERIFY(!none.read_data(false));
    QVERIFY(none.get_uart_fifo().isEmpty());
    QCOMPARE(none.com_uart_close(), 0);
    log.clear();
    QCOMPARE(none.com_uart_open(), 2);
    QVERIFY(log.contains(QStringLiteral("uart is not init")));
}

void TestFrames::com_uart_open_close()
{
    QCOMPARE(com->com_uart_open(), 0);  // already open and usable
    QCOMPARE(com->com_uart_close(), 0);
    QVERIFY(!uart->is_open());
    QCOMPARE(com->com_uart_open(), 0);
    QVERIFY(uart->is_open());

    Uart missing(QStringLiteral("/dev/a4471-no-such-port"), 115200, 8, "N", 1);
    Communication on_missing(&missing);
    // Result 1 means the port could not be opened, as distinct from 2 in no_uart(), where there is
    // no Uart at all.
    QCOMPARE(on_missing.com_uart_open(), 1);
}

// The result is that of qExec: 0 when all tests passed, otherwise nonzero.
int run_frame_tests(int argc, char **argv)
{
    TestFrames t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_frames.moc"
