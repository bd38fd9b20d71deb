#include "serial_frames_entry.h"

#include "memory_link.h"
#include "process/communication.h"
#include "process/devicecheck.h"
#include "process/framedecoder.h"
#include "utilities/bytefifo.h"
#include "utilities/clock.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

namespace {

// ---- An independent reading of a byte stream from a device ----------------

struct Event
{
    bool valid;  // checksum right
    quint8 cmd;
    QByteArray payload;
};

// The accepted command codes, written out here rather than taken from the
// decoder, so that the reading stays independent of it.
bool accepted(quint8 cmd)
{
    static const quint8 codes[] = {0x07, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xB1,
                                   0xE3, 0xE4, 0xE5, 0xF0, 0xF1, 0xF2, 0xF8};
    for (quint8 c : codes)
        if (c == cmd)
            return true;
    return false;
}

// Every complete frame, valid or not, in stream order. A start is AA DD and
// an accepted command code; a failed start skips the bytes it looked at.
QList<Event> read_events(const QByteArray &s)
{
    QList<Event> events;
    const int n = s.size();
    auto at = [&](int i) { return quint8(s.at(i)); };
    int i = 0;
    while (i < n) {
        if (at(i) != 0xAA) {
            ++i;
            continue;
        }
        if (i + 1 >= n)
            break;
        if (at(i + 1) != 0xDD) {
            i += 2;
            continue;
        }
        if (i + 2 >= n)
            break;
        if (!accepted(at(i + 2))) {
            i += 3;
            continue;
        }
        if (i + 4 >= n)
            break;
        const int len = at(i + 3) | (at(i + 4) << 8);
        const int sum_at = i + 5 + len;
        if (sum_at >= n)
            break;
        quint8 x = 0;
        for (int k = i; k < sum_at; ++k)
            x ^= at(k);
        events.append({x == at(sum_at), at(i + 2), s.mid(i + 5, len)});
        i = sum_at + 1;
    }
    return events;
}

// ---- Feeding -----------------------------------------------------------------

QList<QByteArray> split(const QByteArray &stream, quint8 seed)
{
    QList<QByteArray> chunks;
    quint32 state = 0x9E3779B9u ^ seed;
    int pos = 0;
    while (pos < stream.size()) {
        state = state * 1664525u + 1013904223u;
        const int size = 1 + int((state >> 16) % 64);
        chunks.append(stream.mid(pos, size));
        pos += size;
    }
    return chunks;
}

// Virtual time; each wait hands the next chunk to the FIFO, as the port would.
class FeedClock : public Clock::Source
{
public:
    FeedClock(ByteFifo *fifo, const QList<QByteArray> &chunks)
        : fifo(fifo), chunks(chunks), previous(Clock::source())
    {
        Clock::set_source(this);
    }
    ~FeedClock() override { Clock::set_source(previous); }
    qint64 now_us() override { return now; }
    void sleep_us(qint64 us) override
    {
        if (us > 0)
            now += us;
        if (next < chunks.size())
            fifo->append(chunks.at(next++));
    }
    bool runs_by_itself() const override { return false; }
    qint64 now_ms() const { return now / 1000; }

private:
    ByteFifo *fifo;
    QList<QByteArray> chunks;
    int next = 0;
    qint64 now = 1000000000LL;
    Clock::Source *previous;
};

void silent(QtMsgType, const QMessageLogContext &, const QString &) {}

class SilentLog
{
public:
    SilentLog() : previous(qInstallMessageHandler(silent)) {}
    ~SilentLog() { qInstallMessageHandler(previous); }

private:
    QtMessageHandler previous;
};

QString hex(const QByteArray &b)
{
    return QString::fromLatin1(b.toHex());
}

// ---- 1: the decoder alone against the independent reading -------------------

// Feeds bytes to the decoder and collects every frame that ends, valid or not.
QString feed_decoder(FrameDecoder &d, const QByteArray &bytes, QList<Event> *ended)
{
    for (int i = 0; i < bytes.size(); ++i) {
        const FrameDecoder::State before = d.state();
        const std::optional<UartFrame> f = d.feed(quint8(bytes.at(i)));
        const UartFrame &held = d.frame();
        if (f && (before != FrameDecoder::Checksum || f->cmd != held.cmd || f->payload != held.payload))
            return QStringLiteral("frame returned at state %1, not the one held").arg(int(before));
        if (before == FrameDecoder::Checksum) {
            if (d.state() != FrameDecoder::SyncFirst || d.count() != 0)
                return QStringLiteral("frame ended at state %1, count %2").arg(int(d.state())).arg(d.count());
            if (held.len != held.payload.size())
                return QStringLiteral("frame length %1, payload %2 bytes").arg(held.len).arg(held.payload.size());
            ended->append({f.has_value(), held.cmd, held.payload});
        } else if (d.state() == FrameDecoder::Payload || d.state() == FrameDecoder::Checksum) {
            if (d.count() != held.payload.size() || d.count() > held.len)
                return QStringLiteral("count %1, payload %2 bytes, length %3")
                    .arg(d.count())
                    .arg(held.payload.size())
                    .arg(held.len);
        }
    }
    return QString();
}

QString compare_events(const QList<Event> &got, const QList<Event> &expected)
{
    if (got.size() != expected.size())
        return QStringLiteral("%1 frames ended, expected %2").arg(got.size()).arg(expected.size());
    for (int i = 0; i < got.size(); ++i) {
        const Event &g = got.at(i);
        const Event &e = expected.at(i);
        if (g.valid != e.valid || g.cmd != e.cmd || g.payload != e.payload)
            return QStringLiteral("frame %1: got %2 %3/%4, expected %5 %6/%7")
                .arg(i)
                .arg(g.valid ? "valid" : "spoilt")
                .arg(g.cmd, 0, 16)
                .arg(hex(g.payload))
                .arg(e.valid ? "valid" : "spoilt")
                .arg(e.cmd, 0, 16)
                .arg(hex(e.payload));
    }
    return QString();
}

// The whole stream, then the same stream with a reset at a point the seed
// picks: a reset forgets a frame begun before it, so the frames are those of
// the part before the point read alone, then those of the part after it.
QString check_decoder(const QByteArray &stream, quint8 seed)
{
    FrameDecoder whole;
    QList<Event> ended;
    QString problem = feed_decoder(whole, stream, &ended);
    if (problem.isEmpty())
        problem = compare_events(ended, read_events(stream));
    if (!problem.isEmpty())
        return problem;

    const int cut = stream.isEmpty() ? 0 : int((quint32(seed) * 2654435761u) % quint32(stream.size() + 1));
    FrameDecoder d;
    ended.clear();
    problem = feed_decoder(d, stream.left(cut), &ended);
    if (!problem.isEmpty())
        return problem;
    d.reset();
    if (d.state() != FrameDecoder::SyncFirst || d.count() != 0 || d.checksum() != 0 || d.frame().cmd != 0)
        return QStringLiteral("reset left state %1, count %2, checksum %3, command %4")
            .arg(int(d.state()))
            .arg(d.count())
            .arg(d.checksum())
            .arg(d.frame().cmd);
    problem = feed_decoder(d, stream.mid(cut), &ended);
    if (problem.isEmpty())
        problem = compare_events(ended, read_events(stream.left(cut)) + read_events(stream.mid(cut)));
    return problem.isEmpty() ? QString() : QStringLiteral("with a reset after %1 bytes: ").arg(cut) + problem;
}

// ---- 2: decoding passes over the receive FIFO ----------------------------------

// The same bytes through the FIFO and Communication's decoding passes: a pass
// ends at the end of a frame, leaving the bytes behind it in the FIFO, and
// gives the valid frames of the reading, in order.
QString check_passes(const QByteArray &stream, quint8 seed)
{
    MemoryLink link;
    const ByteFifo &fifo = link.fifo;
    Communication com(&link);
    QList<Event> decoded;
    const QList<QByteArray> chunks = split(stream, seed);
    quint32 state = seed;
    for (int i = 0; i <= chunks.size(); ++i) {
        // After a chunk: none, one or two decoding passes, or all of them,
        // so that the FIFO also fills up; after the last chunk, all.
        int passes = -1;
        if (i < chunks.size()) {
            link.fifo.append(chunks.at(i));
            state = state * 1103515245u + 12345u;
            passes = int((state >> 16) % 4) - 1;
        }
        for (; passes != 0; --passes) {
            const bool ok = com.read_data(false);
            if (fifo.length() != fifo.data().size())
                return QStringLiteral("FIFO length and data disagree");
            if (fifo.peek(64) != fifo.data().left(64))
                return QStringLiteral("FIFO peek and data disagree");
            // Consumed bytes are not kept beyond what compaction allows.
            if (fifo.length() == 0 ? fifo.consumed() != 0
                                   : fifo.consumed() >= ByteFifo::compact_threshold && fifo.consumed() >= fifo.length())
                return QStringLiteral("FIFO holds %1 consumed bytes before %2 unconsumed")
                    .arg(fifo.consumed())
                    .arg(fifo.length());
            if (ok) {
                const UartFrame f = com.get_recv_frame();
                if (f.len != f.payload.size())
                    return QStringLiteral("frame length %1, payload %2 bytes").arg(f.len).arg(f.payload.size());
                decoded.append({true, f.cmd, f.payload});
            } else if (fifo.length() == 0) {
                break;
            }
        }
    }

    QList<Event> expected;
    for (const Event &e : read_events(stream))
        if (e.valid)
            expected.append(e);
    return compare_events(decoded, expected);
}

// ---- 3: a command with the bytes arriving while it waits ------------------------

struct Command
{
    const char *name;
    quint8 awaited;
    int deadline_ms;
    int cycle_ms;
};

const Command commands[] = {
    {"get_device_info", 0xB1, 1000, 50},
    {"run_get_sn_code", 0xA5, 3000, 200},
    {"run_get_rfid", 0xE3, 10000, 200},
    {"run_save_rfid", 0xE4, 10000, 200},
    {"run_get_pair_statu", 0xE5, 12000, 500},
    {"run_set_speech_audio_language", 0xF8, 5000, 200},
    {"run_get_sn_code_frame", 0xA5, 8000, 200},
};

// The reply a command stops at: index into the events, or -1.
int awaited_event(const Command &c, const QList<Event> &events)
{
    for (int i = 0; i < events.size(); ++i) {
        const Event &e = events.at(i);
        if (!e.valid || e.cmd != c.awaited)
            continue;
        if (c.awaited == 0xE5 && !e.payload.isEmpty() && qint8(e.payload.at(0)) <= 2)
            continue;  // pairing still in progress
        return i;
    }
    return -1;
}

// What the command gives back for that reply, as text.
QString expected_result(const Command &c, const Event &e)
{
    switch (c.awaited) {
    case 0xE4:
    case 0xF8:
        return e.payload.isEmpty() ? QStringLiteral("-1") : QString::number(qint8(e.payload.at(0)));
    case 0xE5:
        return e.payload.isEmpty() ? QStringLiteral("-1") : QStringLiteral("1");
    default:
        return QStringLiteral("bytes ") + hex(e.payload);
    }
}

QString check_command(int which, const QByteArray &stream, quint8 seed)
{
    const Command &c = commands[which];
    MemoryLink link;
    Communication com(&link);
    const QList<QByteArray> chunks = split(stream, seed);
    FeedClock clock(&link.fifo, chunks);
    const qint64 start = clock.now_ms();

    QString result;
    bool success = false;  // known from the result itself
    switch (which) {
    case 0:
    case 1:
    case 2: {
        const QByteArray r = which == 0 ? com.get_device_info() : which == 1 ? com.run_get_sn_code() : com.run_get_rfid();
        success = !r.isNull();
        result = QStringLiteral("bytes ") + hex(r);
        if (which == 0 && success) {
            // The scan's reading of the record must stay inside its fields.
            const DeviceInfo info = DeviceCheck::make_device_info(r);
            for (const auto *field : {&info.dev_name, &info.dev_soft_app_ver, &info.dev_hd_ver, &info.dev_soft_rtx_ver})
                if (DeviceCheck::field_text(*field).size() > 16)
                    return QStringLiteral("field text longer than its field");
        }
        break;
    }
    case 3:
        result = QString::number(com.run_save_rfid(QByteArray("\x01\x02\x03\x04\x05\x06", 6)));
        break;
    case 4:
        result = QString::number(com.run_get_pair_statu());
        break;
    case 5:
        result = QString::number(com.run_set_speech_audio_language(QByteArray(1, '\x02')));
        break;
    case 6: {
        const UartFrame f = com.run_get_sn_code_frame();
        // Returning before the deadline means the awaited frame came.
        success = clock.now_ms() - start < c.deadline_ms;
        if (success && (f.cmd != 0xA5 || f.len != f.payload.size()))
            return QStringLiteral("sn frame %1, length %2, payload %3 bytes").arg(f.cmd, 0, 16).arg(f.len).arg(f.payload.size());
        result = QStringLiteral("bytes ") + hex(f.payload);
        break;
    }
    }
    const qint64 took = clock.now_ms() - start;

    const QList<Event> events = read_events(stream);
    const int e = awaited_event(c, events);
    const int cycles = c.deadline_ms / c.cycle_ms;

    // Whenever a reply is taken, it is the first awaited one.
    if (success && (e < 0 || result != expected_result(c, events.at(e))))
        return QStringLiteral("%1 took %2, expected %3")
            .arg(c.name, result, e < 0 ? QStringLiteral("no reply") : expected_result(c, events.at(e)));

    // When every byte is there before the first look, each cycle's look ends
    // at the next frame: the reply is taken in cycle e, or never.
    if (chunks.size() <= c.cycle_ms) {
        if (e >= 0 && e < cycles) {
            if (result != expected_result(c, events.at(e)))
                return QStringLiteral("%1 gave %2, expected %3").arg(c.name, result, expected_result(c, events.at(e)));
            if (took != qint64(e + 1) * c.cycle_ms)
                return QStringLiteral("%1 took %2 ms, expected %3").arg(c.name).arg(took).arg((e + 1) * c.cycle_ms);
        } else {
            if (took != c.deadline_ms)
                return QStringLiteral("%1 ran %2 ms, deadline %3").arg(c.name).arg(took).arg(c.deadline_ms);
            if (which <= 2 && success)
                return QStringLiteral("%1 answered without a reply").arg(c.name);
            if (which >= 3 && which <= 5 && result != QStringLiteral("-1"))
                return QStringLiteral("%1 gave %2 without a reply").arg(c.name, result);
        }
    }
    return QString();
}

} // namespace

QString serial_frames_check(const uint8_t *data, size_t size)
{
    if (size == 0)
        return QString();
    SilentLog quiet;
    const quint8 selector = data[0];
    const QByteArray stream(reinterpret_cast<const char *>(data + 1), int(qMin<size_t>(size - 1, 1 << 20)));

    QString problem = check_decoder(stream, selector);
    if (!problem.isEmpty())
        return QStringLiteral("decoder: ") + problem;
    problem = check_passes(stream, selector);
    if (!problem.isEmpty())
        return QStringLiteral("passes: ") + problem;
    // Commands run their whole wait on virtual time, which costs; the
    // decoder alone is cheap. Seven of sixteen selector values pick a command.
    const int which = selector % 16;
    if (which < 7) {
        problem = check_command(which, stream, selector);
        if (!problem.isEmpty())
            return QStringLiteral("command: ") + problem;
    }
    return QString();
}
