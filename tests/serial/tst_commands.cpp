// The request-and-reply commands against an emulated headset on a
// pseudo-terminal, on the virtual clock.

#include "emulatorclock.h"
#include "headsetemulator.h"
#include "logcapture.h"
#include "serialfixture.h"

#include "process/communication.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

namespace {

using Response = HeadsetEmulator::Response;
using Chunk = HeadsetEmulator::Chunk;

// A null array and an empty one compare equal in Qt, so the tests compare this text instead. That
// keeps a command that ran out of time ("null") apart from a reply with no payload ("empty").
QString show(const QByteArray &bytes)
{
    // A null array also reports isEmpty(), so this test has to come first.
    if (bytes.isNull())
        return QStringLiteral("null");
    if (bytes.isEmpty())
        return QStringLiteral("empty");
    return QStringLiteral("bytes:") + QString::fromLatin1(bytes.toHex());
}

QString show(qint32 n)
{
    return QStringLiteral("int:%1").arg(n);
}

// The code is hexadecimal without padding and the length is decimal: code 0xA5 with the payload
// "SN" gives "frame:a5/2/534e".
QString show(const UartFrame &f)
{
    return QStringLiteral("frame:%1/%2/%3").arg(f.cmd, 0, 16).arg(f.len).arg(QString::fromLatin1(f.payload.toHex()));
}

// Runs the named command and describes its result.
QString run(Communication &com, const QString &name, const QByteArray &arg = QByteArray())
{
    // The names double as the function names expected in the log lines, so a row's command column
    // serves both purposes. Commands without a parameter ignore arg.
    if (name == "get_device_info")
        return show(com.get_device_info());
    if (name == "run_get_sn_code")
        return show(com.run_get_sn_code());
    if (name == "run_get_rfid")
        return show(com.run_get_rfid());
    if (name == "run_save_rfid")
        return show(com.run_save_rfid(arg));
    if (name == "run_get_pair_statu")
        return show(com.run_get_pair_statu());
    if (name == "run_set_speech_audio_language")
        return show(com.run_set_speech_audio_language(arg));
    if (name == "run_get_sn_code_frame")
        return show(com.run_get_sn_code_frame());
    // This text matches no expected result, so a misspelt name in a table fails its row.
    return QStringLiteral("unknown command ") + name;
}

Response one(const QByteArray &bytes)
{
    Chunk c;
    c.bytes = bytes;
    return Response{c};
}

// Builds one scripted response per entry, in request order. An empty array becomes a response
// without chunks, which is silence. F(cmd, "") is not such an entry: it is still a six-byte frame
// with length 0.
QList<Response> each(const QList<QByteArray> &replies)
{
    QList<Response> list;
    for (const QByteArray &r : replies)
        list.append(r.isEmpty() ? Response() : one(r));
    return list;
}

QByteArray F(quint8 cmd, const QByteArray &payload)
{
    return HeadsetEmulator::frame(cmd, payload);
}

} // namespace

// Test columns hold their values as QVariant, and the script column is built from chunks, so Chunk
// has to be known to the metatype system.
Q_DECLARE_METATYPE(HeadsetEmulator::Chunk)

class TestCommands : public QObject, private LinkOverPty
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // QTest pairs a slot with its _data slot by name: the _data slot fills the table, then the
    // test runs once per row, with init() and cleanup() around each run.
    void silent_device_data();
    void silent_device();
    void answering_device_data();
    void answering_device();
    void once_sent_requests_carry_their_bytes_data();
    void once_sent_requests_carry_their_bytes();
    void success_is_logged_with_the_frame();
    void reply_split_across_cycles();
    void device_info_takes_bytes_already_waiting();
    void sn_code_frame_deadline_keeps_last_len_and_payload();
    void commands_reset_away_stale_replies();
    void no_uart_data();
    void no_uart();
    void steady_clock_exchange();

private:
    // Virtual milliseconds since the last start(). Call start() directly before the command,
    // otherwise the setup is measured too.
    qint64 elapsed_ms() const { return clock->now_ms() - start_ms; }
    void start() { start_ms = clock->now_ms(); }

    qint64 start_ms = 0;
};

// QTest skips the test function when init() fails, so the tests can rely on an open link.
void TestCommands::init()
{
    QVERIFY(open_link());  // also drops what a failed init left behind
}

void TestCommands::cleanup()
{
    close_link();
}

void TestCommands::silent_device_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("deadline");
    QTest::addColumn<int>("cycle");
    QTest::addColumn<int>("requests");  // how many requests go out before the deadline
    QTest::addColumn<QString>("result");

    // Where the request is repeated, the count is the deadline divided by the cycle: here 1000 /
    // 50 = 20 requests, and 12000 / 500 = 24 for the pair status.
    QTest::newRow("device info") << "get_device_info" << 0xB1 << 1000 << 50 << 20 << "null";
    QTest::newRow("sn code") << "run_get_sn_code" << 0xA5 << 3000 << 200 << 15 << "null";
    QTest::newRow("rfid") << "run_get_rfid" << 0xE3 << 10000 << 200 << 50 << "null";
    // This request and the speech language one go out once; the remaining cycles up to the
    // deadline only listen.
    QTest::newRow("save rfid") << "run_save_rfid" << 0xE4 << 10000 << 200 << 1 << "int:-1";
    QTest::newRow("pair status") << "run_get_pair_statu" << 0xE5 << 12000 << 500 << 24 << "int:-1";
    QTest::newRow("speech language") << "run_set_speech_audio_language" << 0xF8 << 5000 << 200 << 1 << "int:-1";
    // On a fresh link this command reports a timeout as a frame with code 0, length 0 and no
    // payload, not as a null value.
    QTest::newRow("sn code frame") << "run_get_sn_code_frame" << 0xA5 << 8000 << 200 << 40 << "frame:0/0/";
}

void TestCommands::silent_device()
{
    QFETCH(QString, command);
    QFETCH(int, request);
    QFETCH(int, deadline);
    QFETCH(int, cycle);
    QFETCH(int, requests);
    QFETCH(QString, result);

    LogCapture log;
    start();
    QCOMPARE(run(*com, command, hx("01 02 03 04 05 06")), result);
    // Taken before pump_all(), so that it covers the command alone.
    const qint64 took = elapsed_ms();
    // The command may overrun its deadline by one cycle at most: 3000 to 3200 ms for the sn code.
    QVERIFY2(took >= deadline && took <= deadline + cycle, qPrintable(QString::number(took)));

    // Lets the emulator take in what was written last, so the counts below cover the whole
    // command.
    HeadsetEmulator::pump_all();
    const QList<HeadsetEmulator::Request> sent = emu->requests(quint8(request));
    QCOMPARE(sent.size(), requests);
    // Starts at the second request, so the rows with a single request have no gap to check.
    for (int i = 1; i < sent.size(); ++i) {
        const qint64 gap = (sent.at(i).time_us - sent.at(i - 1).time_us) / 1000;
        // Both times are in microseconds and the division truncates, hence the tolerance of 1 ms.
        QVERIFY2(qAbs(gap - cycle) <= 1, qPrintable(QStringLiteral("gap %1 ms").arg(gap)));
    }
    for (const HeadsetEmulator::Request &r : sent)
        QVERIFY(r.checksum_ok);
    // first() needs a non-empty list. The size comparison above guarantees it, because a failed
    // QCOMPARE leaves the function and every row expects at least one request.
    QCOMPARE(sent.first().time_us / 1000 - start_ms <= 1, true);  // the first request goes out at once

    // requests() without an argument lists every code. The device query therefore shows 21
    // entries, one 0x07 and twenty 0xB1, and it times out without the log line that the other
    // commands write.
    if (command == "get_device_info") {
        // The prelude goes out once, before everything else.
        QCOMPARE(emu->requests().size(), requests + 1);
        QCOMPARE(int(emu->requests().first().cmd), 0x07);
        QCOMPARE(emu->requests().first().payload, hx("01"));
        QCOMPARE(log.count(QStringLiteral("return false 2")), 0);
    } else {
        QCOMPARE(emu->requests().size(), requests);
        QCOMPARE(log.count(QStringLiteral("return false 2")), 1);
        const QString m = log.messages().at(log.index_of(QStringLiteral("return false 2")));
        // The message names the function it came from, so the timeout has to be logged by the
        // command itself and not by a helper they share.
        QVERIFY2(m.contains(QStringLiteral(" : %1 \"").arg(command)), qPrintable(m));
    }
}

void TestCommands::answering_device_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("arg");
    QTest::addColumn<int>("request");
    QTest::addColumn<QList<Response>>("script");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("took");      // virtual milliseconds
    QTest::addColumn<int>("requests");  // requests sent

    const QByteArray rfid = hx("11 22 33 44 55 66");
    const QByteArray record = HeadsetEmulator::device_info("i3390-PU", "V2.1", "H3", "R4", 0x01);

    // The reply is picked up at the end of a cycle, so even an immediate answer costs one full
    // cycle: 200 ms here, 50 ms for the device query.
    QTest::newRow("sn code") << "run_get_sn_code" << QByteArray() << 0xA5 << each({F(0xA5, "123")})
                             << "bytes:313233" << 200 << 1;
    QTest::newRow("rfid") << "run_get_rfid" << QByteArray() << 0xE3 << each({F(0xE3, rfid)})
                          << "bytes:112233445566" << 200 << 1;
    QTest::newRow("device info") << "get_device_info" << QByteArray() << 0xB1 << each({F(0xB1, record)})
                                 << "bytes:" + QString::fromLatin1(record.toHex()) << 50 << 1;
    QTest::newRow("sn code frame") << "run_get_sn_code_frame" << QByteArray() << 0xA5 << each({F(0xA5, "SN")})
                                   << "frame:a5/2/534e" << 200 << 1;
    // A valid frame with length 0 is an answer: it ends the command after one cycle with an empty
    // array, where a timeout gives a null one.
    QTest::newRow("empty sn") << "run_get_sn_code" << QByteArray() << 0xA5 << each({F(0xA5, "")})
                              << "empty" << 200 << 1;

    // The save command returns the first payload byte as a signed number and ignores what follows,
    // so 05 09 gives 5 and 80 gives -128.
    QTest::newRow("save rfid ok") << "run_save_rfid" << rfid << 0xE4 << each({F(0xE4, hx("00"))}) << "int:0"
                                  << 200 << 1;
    QTest::newRow("save rfid 05") << "run_save_rfid" << rfid << 0xE4 << each({F(0xE4, hx("05 09"))}) << "int:5"
                                  << 200 << 1;
    // FF read as signed is -1, the same value as a timeout. Only the 200 ms show that a reply was
    // taken.
    QTest::newRow("save rfid FF") << "run_save_rfid" << rfid << 0xE4 << each({F(0xE4, hx("FF"))}) << "int:-1"
                                  << 200 << 1;
    QTest::newRow("save rfid 80 is signed") << "run_save_rfid" << rfid << 0xE4 << each({F(0xE4, hx("80"))})
                                            << "int:-128" << 200 << 1;
    // There is no first byte to return, so the result is -1, but without waiting for the 10000 ms
    // deadline.
    QTest::newRow("save rfid empty reply") << "run_save_rfid" << rfid << 0xE4 << each({F(0xE4, "")}) << "int:-1"
                                           << 200 << 1;
    QTest::newRow("language ok") << "run_set_speech_audio_language" << hx("02") << 0xF8
                                 << each({F(0xF8, hx("01"))}) << "int:1" << 200 << 1;
    QTest::newRow("language empty reply") << "run_set_speech_audio_language" << hx("02") << 0xF8
                                          << each({F(0xF8, "")}) << "int:-1" << 200 << 1;

    // The values 01 and 02 keep the polling going, and 03 ends it with result 1. Three requests in
    // cycles of 500 ms make 1500 ms.
    QTest::newRow("pairing 02 02 03") << "run_get_pair_statu" << QByteArray() << 0xE5
                                      << each({F(0xE5, hx("02")), F(0xE5, hx("02")), F(0xE5, hx("03"))})
                                      << "int:1" << 1500 << 3;
    QTest::newRow("pairing 01 05") << "run_get_pair_statu" << QByteArray() << 0xE5
                                   << each({F(0xE5, hx("01")), F(0xE5, hx("05"))}) << "int:1" << 1000 << 2;
    QTest::newRow("pairing stays 02") << "run_get_pair_statu" << QByteArray() << 0xE5 << each({F(0xE5, hx("02"))})
                                      << "int:-1" << 12000 << 24;
    // The status is compared as a signed byte: 80 is -128, which does not count as paired, so
    // polling runs to the deadline. 7F, the largest positive value, succeeds at once.
    QTest::newRow("pairing 80 is negative") << "run_get_pair_statu" << QByteArray() << 0xE5
                                            << each({F(0xE5, hx("80"))}) << "int:-1" << 12000 << 24;
    QTest::newRow("pairing 7F") << "run_get_pair_statu" << QByteArray() << 0xE5 << each({F(0xE5, hx("7F"))})
                                << "int:1" << 500 << 1;
    // An empty status ends the polling after the first cycle, unlike 02, which is asked for again.
    QTest::newRow("pairing empty reply") << "run_get_pair_statu" << QByteArray() << 0xE5 << each({F(0xE5, "")})
                                         << "int:-1" << 500 << 1;

    // The spoilt frame is dropped and the next cycle asks again, so the result is "456" from the
    // second request, after 400 ms.
    QTest::newRow("bad checksum, then good") << "run_get_sn_code" << QByteArray() << 0xA5
                                             << each({HeadsetEmulator::bad_frame(0xA5, "123"), F(0xA5, "456")})
                                             << "bytes:343536" << 400 << 2;
    // One cycle takes one frame: the 0xE3 frame uses up the first, and the awaited one is found in
    // the second. The second request is met with silence, so the answer can only come from the
    // first write.
    QTest::newRow("reply behind another frame")
        << "run_get_sn_code" << QByteArray() << 0xA5 << each({F(0xE3, "x") + F(0xA5, "123"), QByteArray()})
        << "bytes:313233" << 400 << 2;
    // The first matching frame ends the command, so "2" is never returned.
    QTest::newRow("two replies in one write") << "run_get_sn_code" << QByteArray() << 0xA5
                                              << each({F(0xA5, "1") + F(0xA5, "2")}) << "bytes:31" << 200 << 1;
    // The garbage ends in AA AA on purpose. The first AA is taken as a sync byte and the second
    // fails as its partner, so the decoder is back at the start when the real frame begins.
    QTest::newRow("garbage before the reply") << "run_get_sn_code" << QByteArray() << 0xA5
                                              << each({hx("00 AA 13 DD AA AA") + F(0xA5, "123")})
                                              << "bytes:313233" << 200 << 1;
    // A frame with another code does not end the wait, but this command returns the frame the
    // decoder holds at the deadline, here the 0xE3 one.
    QTest::newRow("other command only") << "run_get_sn_code_frame" << QByteArray() << 0xA5
                                        << each({F(0xE3, "zz")}) << "frame:e3/2/7a7a" << 8000 << 40;
    // The decoder refuses the code 0x42, so the command sees nothing and runs to its deadline.
    QTest::newRow("frame with refused code") << "run_get_sn_code" << QByteArray() << 0xA5
                                             << each({F(0x42, "123")}) << "null" << 3000 << 15;
}

void TestCommands::answering_device()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, arg);
    QFETCH(int, request);
    QFETCH(QList<Response>, script);
    QFETCH(QString, result);
    QFETCH(int, took);
    QFETCH(int, requests);

    // The script has to be in place first, because the emulator answers while the command is
    // running.
    emu->script(quint8(request), script);
    start();
    QCOMPARE(run(*com, command, arg), result);
    // Exact, with no allowance: on the virtual clock a cycle has a fixed length.
    QCOMPARE(int(elapsed_ms()), took);
    HeadsetEmulator::pump_all();
    QCOMPARE(emu->count(quint8(request)), requests);
}

void TestCommands::once_sent_requests_carry_their_bytes_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("request");
    QTest::addColumn<QByteArray>("arg");

    QTest::newRow("save rfid") << "run_save_rfid" << 0xE4 << hx("01 02 03 04 05 06");
    // No bytes at all still make a complete request with length 0: BB DD E4 00 00 82.
    QTest::newRow("save empty rfid") << "run_save_rfid" << 0xE4 << QByteArray();
    QTest::newRow("speech language") << "run_set_speech_audio_language" << 0xF8 << QByteArray("zh-CN");
}

void TestCommands::once_sent_requests_carry_their_bytes()
{
    QFETCH(QString, command);
    QFETCH(int, request);
    QFETCH(QByteArray, arg);

    // Nothing is scripted, so the command runs to its deadline and a repeated request would show
    // up in the count below.
    run(*com, command, arg);
    HeadsetEmulator::pump_all();
    QCOMPARE(emu->requests().size(), 1);
    QByteArray wire = hx("BB DD") + QByteArray(1, char(request));
    // The length goes low byte first: the five bytes of "zh-CN" are sent as 05 00.
    wire.append(char(arg.size() & 0xFF)).append(char(arg.size() >> 8)).append(arg);
    char sum = 0;
    // The checksum is the XOR of everything before it, sync bytes included. For "zh-CN" it comes
    // to A9.
    for (char c : wire)
        sum ^= c;
    wire.append(sum);
    QCOMPARE(emu->received_bytes(), wire);
}

void TestCommands::success_is_logged_with_the_frame()
{
    emu->script(0xA5, each({F(0xE3, hx("0A")) + F(0xA5, "123"), QByteArray()}));
    LogCapture log;
    QCOMPARE(run(*com, "run_get_sn_code"), QStringLiteral("bytes:313233"));
    // Every decoded frame is logged, the awaited one and the other.
    QCOMPARE(log.count(QStringLiteral("frame cmd = ")), 2);
    const QString other = log.messages().at(log.index_of(QStringLiteral("frame cmd = ")));
    // The code is logged in decimal: 227 is 0xE3, and 165 below is 0xA5.
    QVERIFY2(other.endsWith(QStringLiteral("frame cmd =  227 \n payload =  \"0a\"")), qPrintable(other));
    // The inner search finds the first frame line, and the outer one starts just behind it to
    // reach the second.
    const QString mine = log.messages().at(log.index_of(QStringLiteral("frame cmd = "), log.index_of(QStringLiteral("frame cmd = ")) + 1));
    QVERIFY2(mine.endsWith(QStringLiteral("frame cmd =  165 \n payload =  \"313233\"")), qPrintable(mine));
    QVERIFY(mine.contains(QLatin1String(" : run_get_sn_code \"")));

    // The device query writes nothing of its own.
    log.clear();
    emu->answer(0xB1, F(0xB1, HeadsetEmulator::device_info("i3390-BS")));
    QVERIFY(!com->get_device_info().isEmpty());
    QCOMPARE(log.count(QStringLiteral("frame cmd = ")), 0);
}

void TestCommands::reply_split_across_cycles()
{
    // The first part arrives in the first cycle, the rest 250 ms later: the
    // decoder keeps its place from one cycle to the next.
    const QByteArray reply = F(0xA5, "SN-0001");
    // Seven bytes are the five of the header and "SN". The other five characters and the checksum
    // follow as the tail.
    Chunk head;
    head.bytes = reply.left(7);
    Chunk tail;
    tail.bytes = reply.mid(7);
    tail.delay_us = 250000;
    // The second request gets silence. The tail, due at 250 ms, falls into the second 200 ms
    // cycle, so the command ends at 400 ms.
    emu->script(0xA5, {Response{head, tail}, Response()});
    start();
    QCOMPARE(run(*com, "run_get_sn_code"), QStringLiteral("bytes:") + QString::fromLatin1(QByteArray("SN-0001").toHex()));
    QCOMPARE(elapsed_ms(), qint64(400));
}

void TestCommands::device_info_takes_bytes_already_waiting()
{
    // No reset: a record that is already in the FIFO is the answer.
    const QByteArray record = HeadsetEmulator::device_info("i3390-BS");
    emu->write_now(F(0xB1, record));
    // The frame adds six bytes to the record: two sync bytes, the code, two length bytes and the
    // checksum. All of them must have arrived before the query starts.
    QVERIFY(wait_fifo(*uart, record.size() + 6));
    start();
    QCOMPARE(run(*com, "get_device_info"), QStringLiteral("bytes:") + QString::fromLatin1(record.toHex()));
    QCOMPARE(elapsed_ms(), qint64(50));

    // Nor is the decoder position reset: a frame begun before the query
    // completes with the bytes of the query's time.
    const QByteArray late = F(0xB1, HeadsetEmulator::device_info("i3390-PU"));
    emu->write_now(late.left(20));
    QVERIFY(wait_fifo(*uart, 20));
    // Moves the twenty bytes, the header and 15 of the record, into the decoder. They do not
    // complete a frame, so nothing is reported.
    QVERIFY(!com->read_data(false));
    emu->answer(0xB1, late.mid(20));
    // mid(5, 65) cuts off the header and the checksum and leaves the 65-byte record.
    QCOMPARE(run(*com, "get_device_info"), QStringLiteral("bytes:") + QString::fromLatin1(late.mid(5, 65).toHex()));
}

void TestCommands::sn_code_frame_deadline_keeps_last_len_and_payload()
{
    // Leaves a decoded frame with length 3 in the decoder, so the timeout below has something to
    // keep.
    emu->answer(0xA5, F(0xA5, "123"));
    QCOMPARE(run(*com, "run_get_sn_code"), QStringLiteral("bytes:313233"));
    // Makes the emulator silent, so the next command runs into its deadline.
    emu->clear_script();
    start();
    // The reset sets the command to 0 and keeps length and payload.
    QCOMPARE(run(*com, "run_get_sn_code_frame"), QStringLiteral("frame:0/3/313233"));
    QCOMPARE(elapsed_ms(), qint64(8000));
}

void TestCommands::commands_reset_away_stale_replies()
{
    // A reply left over from before the command is not taken as its answer.
    emu->write_now(F(0xA5, "OLD"));
    // Three payload bytes and six of framing. Without this wait the old reply could arrive after
    // the command's reset and be taken as its answer.
    QVERIFY(wait_fifo(*uart, 9));
    emu->answer(0xA5, F(0xA5, "NEW"));
    QCOMPARE(run(*com, "run_get_sn_code"), QStringLiteral("bytes:") + QString::fromLatin1(QByteArray("NEW").toHex()));
}

void TestCommands::no_uart_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("logged");

    // Without a port the commands that return bytes give an empty array, not the null one of a
    // timeout, and the device query is the one that logs nothing.
    QTest::newRow("device info") << "get_device_info" << "empty" << false;
    QTest::newRow("sn code") << "run_get_sn_code" << "empty" << true;
    QTest::newRow("rfid") << "run_get_rfid" << "empty" << true;
    QTest::newRow("save rfid") << "run_save_rfid" << "int:-1" << true;
    QTest::newRow("pair status") << "run_get_pair_statu" << "int:-1" << true;
    QTest::newRow("speech language") << "run_set_speech_audio_language" << "int:-1" << true;
    QTest::newRow("sn code frame") << "run_get_sn_code_frame" << "frame:0/0/" << true;
}

void TestCommands::no_uart()
{
    QFETCH(QString, command);
    QFETCH(QString, result);
    QFETCH(bool, logged);

    Communication none(nullptr);
    LogCapture log;
    start();
    QCOMPARE(run(none, command, hx("01")), result);
    // The commands have to return before any wait, so no virtual time passes.
    QCOMPARE(elapsed_ms(), qint64(0));
    if (logged) {
        QCOMPARE(log.count(QStringLiteral("uart is null")), 1);
        QVERIFY(log.messages().last().contains(QStringLiteral(" : %1 \"").arg(command)));
    } else {
        QVERIFY(log.messages().isEmpty());
    }
}

void TestCommands::steady_clock_exchange()
{
    // On the machine's own clock the emulator answers from the event loop.
    cleanup();
    // cleanup() runs once more after this test, so close_link() has to bear a second call. The
    // declaration order matters too: link points to port and is destroyed before it.
    HeadsetEmulator device;
    Uart port(device.port_name(), 115200, 8, "N", 1);
    Communication link(&port);
    device.answer(0xA5, F(0xA5, "123"));
    QElapsedTimer real;
    real.start();
    QCOMPARE(link.run_get_sn_code(), QByteArray("123"));
    // The command's own deadline is 3000 ms, so a shorter time shows that the answer ended it.
    QVERIFY(real.elapsed() < 3000);
    // On real time the answer may take more than one cycle to arrive, so only a lower bound holds.
    QVERIFY(device.count(0xA5) >= 1);
}

// Returns what qExec returns, which is 0 when every test passed.
int run_command_tests(int argc, char **argv)
{
    TestCommands t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_commands.moc"
