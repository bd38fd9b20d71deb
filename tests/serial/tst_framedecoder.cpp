// The receive decoder on its own: bytes in, frames out, no port involved.

#include "serialfixture.h"

#include "process/framedecoder.h"

#include <QtTest>

namespace {

// A device frame: AA DD cmd len(le16) payload xor, the xor optionally spoilt.
QByteArray device_frame(quint8 cmd, const QByteArray &payload, quint8 spoil = 0)
{
    // The tests build their frames here by hand, so the decoder is checked against the byte layout
    // itself.
    QByteArray f;
    f.append(char(0xAA)).append(char(0xDD)).append(char(cmd));
    f.append(char(payload.size() & 0xFF)).append(char((payload.size() >> 8) & 0xFF));
    f.append(payload);
    // The checksum covers the sync bytes too: AA ^ DD ^ E5 ^ 00 ^ 00 = 92.
    quint8 x = 0;
    for (char c : f)
        x ^= quint8(c);
    // Any spoil value other than 0 gives a wrong checksum, since XOR flips exactly its set bits.
    f.append(char(x ^ spoil));
    return f;
}

// "cmd:payload" in hexadecimal, the way the tables below name a frame.
QString show(quint8 cmd, const QByteArray &payload)
{
    // The code is not padded, so a decoder that has held no frame yet shows as "0:".
    return QString::number(cmd, 16) + QLatin1Char(':') + QString::fromLatin1(payload.toHex());
}

// What feeding a stream gave: every frame returned, and after which byte.
struct Fed
{
    QStringList frames;
    // Runs parallel to frames: at[i] is the index, counted from 0, of the byte that completed
    // frames[i].
    QList<int> at;
    QString problem;  // a returned frame whose length field disagrees with its payload
};

// Takes the decoder by reference, so a test can feed a stream in several calls and the position
// carries over between them.
Fed feed_all(FrameDecoder &d, const QByteArray &bytes)
{
    Fed fed;
    QList<UartFrame> kept;  // held on to while the decoder goes on
    for (int i = 0; i < bytes.size(); ++i) {
        const std::optional<UartFrame> f = d.feed(quint8(bytes.at(i)));
        if (f) {
            kept.append(*f);
            fed.at.append(i);
        }
    }
    // The frames become text only after the whole stream has been fed. If a returned frame shared
    // its payload with the decoder, the later bytes would show up here.
    for (const UartFrame &f : kept) {
        if (f.len != f.payload.size())
            fed.problem = QStringLiteral("length %1 with %2 payload bytes").arg(f.len).arg(f.payload.size());
        fed.frames.append(show(f.cmd, f.payload));
    }
    return fed;
}

// The test's own list of accepted codes. every_command_code holds it against the decoder for all
// 256 values, so a code added to the decoder has to be added here too.
const QList<int> accepted_codes{0x07, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xB1, 0xE3, 0xE4, 0xE5, 0xF0, 0xF1, 0xF2, 0xF8};

} // namespace

class TestFrameDecoder : public QObject
{
    Q_OBJECT

private slots:
    void streams_data();
    void streams();
    void every_command_code_data();
    void every_command_code();
    void position_byte_by_byte_data();
    void position_byte_by_byte();
    void reset_mid_frame_data();
    void reset_mid_frame();
};

void TestFrameDecoder::streams_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("frames");     // as show() names them, in order
    QTest::addColumn<QList<int>>("at");          // index of the byte that completed each
    QTest::addColumn<int>("state");              // where the decoder stands afterwards
    QTest::addColumn<QString>("held");           // frame() afterwards
    QTest::addColumn<int>("held_len");

    // Header AA DD, code B1, length 1, payload 05. The checksum is AA ^ DD ^ B1 ^ 01 ^ 00 ^ 05 =
    // C2.
    const QByteArray b1 = hx("AA DD B1 01 00 05 C2");
    const QByteArray e5 = hx("AA DD E5 00 00 92");
    const int first = FrameDecoder::SyncFirst;

    QTest::newRow("valid frame") << b1 << QStringList{"b1:05"} << QList<int>{6} << first << "b1:05" << 1;
    // No frame is returned, yet frame() still holds the rejected content. Only the return value of
    // feed() tells that a frame is valid.
    QTest::newRow("bad checksum")
        << hx("AA DD B1 01 00 05 C3") << QStringList{} << QList<int>{} << first << "b1:05" << 1;
    // The spoilt frame takes bytes 0 to 6 and the good one 7 to 12.
    QTest::newRow("bad checksum, then a good frame")
        << hx("AA DD B1 01 00 05 C3") + e5 << QStringList{"e5:"} << QList<int>{12} << first << "e5:" << 0;
    QTest::newRow("checksum off in the top bit")
        << device_frame(0xA5, "123", 0x80) << QStringList{} << QList<int>{} << first << "a5:313233" << 3;
    QTest::newRow("length 0: next byte is the checksum")
        << e5 << QStringList{"e5:"} << QList<int>{5} << first << "e5:" << 0;
    QTest::newRow("length 0 with a wrong checksum")
        << hx("AA DD E5 00 00 93") << QStringList{} << QList<int>{} << first << "e5:" << 0;
    // The largest value a 16-bit length can hold. The checksum comes after five header bytes and
    // 65535 of payload, at index 65540.
    const QByteArray most(0xFFFF, '\x5A');
    const QString most_shown = show(0xF0, most);
    QTest::newRow("largest length") << device_frame(0xF0, most) << QStringList{most_shown}
                                    << QList<int>{0xFFFF + 5} << first << most_shown << 0xFFFF;
    // 300 is 0x012C, sent as 2C 01. A decoder that dropped the high byte would stop after 44
    // bytes.
    const QByteArray long_payload(300, '\xAA');
    QTest::newRow("length above 255, high byte counts")
        << device_frame(0xE4, long_payload) << QStringList{show(0xE4, long_payload)} << QList<int>{305} << first
        << show(0xE4, long_payload) << 300;
    // Inside the payload the length alone decides, so AA DD does not start a new frame.
    QTest::newRow("sync values inside the payload")
        << device_frame(0xA5, hx("AA DD AA")) << QStringList{"a5:aaddaa"}
        << QList<int>{8} << first << "a5:aaddaa" << 3;
    QTest::newRow("wrong second sync byte")
        << hx("AA AB B1 01 00 05 C2") << QStringList{} << QList<int>{} << first << "0:" << 0;
    // The second AA is used up as the wrong partner of the first. The decoder then waits for
    // another AA, and the DD behind it is skipped.
    QTest::newRow("wrong second sync byte is not a new first one")
        << hx("AA AA DD B1 01 00 05 C2") << QStringList{} << QList<int>{} << first << "0:" << 0;
    // The second AA stands where the code is expected and is refused, which uses it up as well.
    QTest::newRow("AA DD AA DD not recognised")
        << hx("AA DD AA DD B1 01 00 05 C2") << QStringList{} << QList<int>{} << first << "0:" << 0;
    QTest::newRow("wrong second sync, then a frame")
        << hx("AA 00") + b1 << QStringList{"b1:05"} << QList<int>{8} << first << "b1:05" << 1;
    // The AA among the eight garbage bytes is undone by the 34 behind it, so the decoder waits for
    // a first sync byte when the real frame starts at index 8.
    QTest::newRow("garbage before a frame")
        << hx("00 FF 12 AA 34 DD DD B1") + b1 << QStringList{"b1:05"} << QList<int>{14} << first << "b1:05" << 1;
    // The decoder gives up at the code, so the rest of the refused frame is read as garbage. It
    // contains no AA and cannot spoil the next start.
    QTest::newRow("refused command code, then a frame")
        << device_frame(0x99, hx("05")) + b1 << QStringList{"b1:05"} << QList<int>{13} << first << "b1:05" << 1;
    QTest::newRow("frame the PC sends is no reply")
        << hx("BB DD A5 00 00 C3") << QStringList{} << QList<int>{} << first << "0:" << 0;
    QTest::newRow("two frames back to back")
        << b1 + e5 << QStringList{"b1:05", "e5:"} << QList<int>{6, 12} << first << "e5:" << 0;
    // The frames are 7, 8 and 9 bytes long, so the third ends at index 23. The spoilt one in the
    // middle leaves no trace.
    QTest::newRow("three frames, the middle one spoilt")
        << device_frame(0xA1, "x") + device_frame(0xA2, "yy", 1) + device_frame(0xA3, "zzz")
        << QStringList{"a1:78", "a3:7a7a7a"} << QList<int>{6, 23} << first << "a3:7a7a7a" << 3;
    // Five header bytes and two of the four payload bytes: the held length is already 4 while the
    // payload has grown to 2.
    QTest::newRow("frame cut in its payload")
        << device_frame(0xE3, hx("01 02 03 04")).left(7) << QStringList{} << QList<int>{}
        << int(FrameDecoder::Payload) << "e3:0102" << 4;
    QTest::newRow("frame cut before its checksum")
        << device_frame(0xE3, hx("01 02")).left(7) << QStringList{} << QList<int>{}
        << int(FrameDecoder::Checksum) << "e3:0102" << 2;
    QTest::newRow("nothing") << QByteArray() << QStringList{} << QList<int>{} << first << "0:" << 0;
}

void TestFrameDecoder::streams()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, frames);
    QFETCH(QList<int>, at);
    QFETCH(int, state);
    QFETCH(QString, held);
    QFETCH(int, held_len);

    FrameDecoder d;
    const Fed fed = feed_all(d, input);
    QVERIFY2(fed.problem.isEmpty(), qPrintable(fed.problem));
    QCOMPARE(fed.frames, frames);
    QCOMPARE(fed.at, at);
    QCOMPARE(int(d.state()), state);
    QCOMPARE(show(d.frame().cmd, d.frame().payload), held);
    QCOMPARE(int(d.frame().len), held_len);
    // Whatever came before, the next frame decodes from a clean start.
    if (d.state() == FrameDecoder::SyncFirst) {
        QCOMPARE(d.count(), 0);
        const Fed next = feed_all(d, device_frame(0xF8, hx("10 20")));
        QCOMPARE(next.frames, QStringList{"f8:1020"});
    }
}

void TestFrameDecoder::every_command_code_data()
{
    QTest::addColumn<int>("cmd");
    for (int cmd = 0; cmd < 256; ++cmd)
        QTest::addRow("%02x", cmd) << cmd;
}

void TestFrameDecoder::every_command_code()
{
    QFETCH(int, cmd);
    const bool accepted = accepted_codes.contains(cmd);
    QCOMPARE(FrameDecoder::is_accepted_command(quint8(cmd)), accepted);

    FrameDecoder d;
    const QByteArray f = device_frame(quint8(cmd), hx("05"));
    // Sync bytes and code only. A refused code must send the decoder back to the start at once,
    // before any length is read.
    for (int i = 0; i < 3; ++i)
        QVERIFY(!d.feed(quint8(f.at(i))));
    QCOMPARE(int(d.state()), int(accepted ? FrameDecoder::LengthLow : FrameDecoder::SyncFirst));
    // A refused code is not stored, so a fresh decoder still shows 0.
    QCOMPARE(int(d.frame().cmd), accepted ? cmd : 0);

    // An accepted code leaves the decoder waiting for a length, so it has to be reset before the
    // whole frame is fed.
    d.reset();
    const Fed fed = feed_all(d, f);
    const QStringList expected = accepted ? QStringList{show(quint8(cmd), hx("05"))} : QStringList();
    QCOMPARE(fed.frames, expected);
}

void TestFrameDecoder::position_byte_by_byte_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QList<int>>("states");  // after each byte

    const int first = FrameDecoder::SyncFirst, second = FrameDecoder::SyncSecond, cmd = FrameDecoder::Command,
              low = FrameDecoder::LengthLow, high = FrameDecoder::LengthHigh, payload = FrameDecoder::Payload,
              sum = FrameDecoder::Checksum;
    // Each entry is the state after that byte, in other words what the decoder expects next.
    // Payload appears three times because only the third payload byte moves it on.
    QTest::newRow("three payload bytes") << device_frame(0xA5, "123")
                                         << QList<int>{second, cmd, low, high, payload, payload, payload, sum, first};
    // With length 0 the high length byte leads straight to the checksum.
    QTest::newRow("length 0") << device_frame(0xE5, QByteArray())
                              << QList<int>{second, cmd, low, high, sum, first};
    // A wrong checksum ends in the same state as a right one.
    QTest::newRow("spoilt checksum") << device_frame(0xB1, "5", 0xFF)
                                     << QList<int>{second, cmd, low, high, payload, sum, first};
}

void TestFrameDecoder::position_byte_by_byte()
{
    QFETCH(QByteArray, frame);
    QFETCH(QList<int>, states);
    // Guards states.at(i) below against a table row of the wrong length.
    QCOMPARE(states.size(), frame.size());

    FrameDecoder d;
    quint8 x = 0;
    for (int i = 0; i < frame.size(); ++i) {
        const quint8 b = quint8(frame.at(i));
        const bool last = i == frame.size() - 1;
        const std::optional<UartFrame> f = d.feed(b);
        QCOMPARE(int(d.state()), states.at(i));
        // Up to the last byte no frame may be returned. There x is the XOR of all bytes before it,
        // so the spoilt row expects no value.
        QCOMPARE(f.has_value(), last && x == b);
        // The last byte clears the running checksum and the count, so the comparisons below hold
        // only before it.
        if (last)
            break;
        x ^= b;
        QCOMPARE(int(d.checksum()), int(x));
        // Payload bytes counted as they come: the bytes after the five of the header.
        QCOMPARE(d.count(), qMax(0, i - 4));
        QCOMPARE(d.frame().payload, frame.mid(5, qMax(0, i - 4)));
        // The low length byte is stored as soon as it arrives. The decoder is fresh, so the high
        // byte is still 0.
        if (i == 3)
            QCOMPARE(int(d.frame().len), int(quint8(frame.at(3))));
    }
    QCOMPARE(d.count(), 0);
    QCOMPARE(int(d.checksum()), 0);
}

void TestFrameDecoder::reset_mid_frame_data()
{
    QTest::addColumn<int>("cut");  // bytes of the frame fed before the reset

    const QByteArray f = device_frame(0xE3, hx("01 02 03"));
    // The frame has 9 bytes, so the cuts run from 0 to 8. The complete frame is left out, as it
    // would be returned before the reset.
    for (int cut = 0; cut < f.size(); ++cut)
        QTest::addRow("after %d bytes", cut) << cut;
}

void TestFrameDecoder::reset_mid_frame()
{
    QFETCH(int, cut);
    FrameDecoder d;
    // Fills the held frame first, so that even the early cuts have a length and a payload that the
    // reset could lose.
    QCOMPARE(feed_all(d, device_frame(0xB1, hx("05 06"))).frames, QStringList{"b1:0506"});

    const QByteArray f = device_frame(0xE3, hx("01 02 03"));
    QVERIFY(feed_all(d, f.left(cut)).frames.isEmpty());
    const quint16 len_before = d.frame().len;
    const QByteArray payload_before = d.frame().payload;

    d.reset();
    QCOMPARE(int(d.state()), int(FrameDecoder::SyncFirst));
    QCOMPARE(d.count(), 0);
    QCOMPARE(int(d.checksum()), 0);
    // The held frame forgets its command only.
    QCOMPARE(int(d.frame().cmd), 0);
    QCOMPARE(d.frame().len, len_before);
    QCOMPARE(d.frame().payload, payload_before);

    // The rest of the cut frame is no frame; the one after it decodes.
    const Fed fed = feed_all(d, f.mid(cut) + device_frame(0xA5, "sn"));
    // With cut 0 the whole frame follows the reset and decodes. Any other rest starts behind the
    // first sync byte and holds no AA, so it passes as garbage.
    const QStringList expected = cut == 0 ? QStringList{"e3:010203", "a5:736e"} : QStringList{"a5:736e"};
    QCOMPARE(fed.frames, expected);
}

int run_framedecoder_tests(int argc, char **argv)
{
    TestFrameDecoder t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_framedecoder.moc"
