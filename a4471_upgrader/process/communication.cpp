/*
 * Exchanges checksummed command frames with a device over one serial link. Each command describes
 * its request and the reply it awaits; exchange() then sends, waits, has read_data() feed FIFO
 * bytes to the decoder, and judges each complete frame until the reply or the deadline comes. The
 * command takes the payload from the decoder's frame straight afterwards, because later decoding
 * reuses that frame. Commands share the decoder and the link and process events while they wait,
 * so no second command may start on the same object meanwhile.
 */
#include "communication.h"

#include "utilities/checksum_xor.h"
#include "utilities/log.h"
#include "utilities/seriallink.h"

namespace {

// First sync byte of the frames the PC sends; a device's frames start with
// FrameDecoder::first_sync, and both have the same second sync byte.
const quint8 sync_pc = 0xBB;

// The position message shows at most this many of the bytes still waiting.
const qint32 position_dump_max = 64;

// The length is the payload size cut to 16 bits, so a payload may hold at most 65535 bytes; 65536
// would wrap to 0.
UartFrame make_frame(quint8 cmd, const QByteArray &payload = QByteArray())
{
    UartFrame f;
    f.cmd = cmd;
    f.len = quint16(payload.size());
    f.payload = payload;
    return f;
}

// A successful reply is never the null array that stands for "no reply".
QByteArray reply_bytes(const QByteArray &payload)
{
    return payload.isNull() ? QByteArray("") : payload;
}

} // namespace

// One request-and-reply exchange: how to ask, how long to wait, what to take.
struct Communication::Exchange
{
    enum Test {
        AnyPayload,  // the awaited command is enough
        FirstByte,   // the awaited command with at least one payload byte
        PairStatus,  // the awaited command whose first byte (signed) is above 2
    };

    // The commands fill these fields by position, so a field that is added or moved here has to be
    // changed in every initializer too.
    const char *function;
    TimeOut *timer;
    quint32 deadline_ms;
    bool reset_first;
    bool send_every_cycle;
    UartFrame request;
    qint32 wait_ms;
    quint8 reply_cmd;
    Test test;
    bool quiet;  // no messages of its own
};

// The QObject base gets no parent, so nothing deletes this object but its creator.
Communication::Communication(SerialLink *uart, QObject *parent)
    : QObject(nullptr), uart(uart)
{
    Q_UNUSED(parent);
    // A null link is only logged here. The public methods that use the link test it themselves,
    // while exchange() and fifo_dump() rely on their callers having done so.
    if (!uart)
        LOG_STMT() << "Communication::Communication: uart is null";
}

Communication::~Communication() = default;

qint32 Communication::send_data(UartFrame frame)
{
    if (!uart)
        return -1;

    // Order on the wire: two sync bytes, command, length low byte, length high byte, payload,
    // checksum. That is 6 bytes around the payload, and a length of 300 (0x012C) goes out as 2C
    // 01.
    QByteArray bytes;
    bytes.reserve(frame.len + 6);
    bytes.append(char(sync_pc));
    bytes.append(char(FrameDecoder::second_sync));
    bytes.append(char(frame.cmd));
    bytes.append(char(frame.len & 0xFF));
    bytes.append(char(frame.len >> 8));
    qint32 covered = 5;
    if (frame.len != 0) {
        // The length field rules; a payload shorter than it is padded with zeros.
        QByteArray payload = frame.payload.left(frame.len);
        if (payload.size() < frame.len)
            payload.append(QByteArray(frame.len - payload.size(), '\0'));
        bytes.append(payload);
        covered = frame.len + 5;
    }
    LOG_STMT() << "len=" << frame.len;
    // The checksum covers everything before it, sync bytes included. With a 4-byte payload it is
    // taken over 9 bytes and 10 are written.
    const char sum = Checksum_XOR::get_checksum_XOR_8(bytes.constData(), quint32(covered));
    bytes.append(sum);
    uart->write_data(bytes.constData(), covered + 1);
    // The log keeps 50 hexadecimal digits, which are the first 25 bytes of the frame.
    LOG_STMT() << "send frame xor: " << int(quint8(sum)) << "len=" << frame.len
               << "calc length=" << covered + 1 << Qt::endl
               << "send frame is: " << bytes.toHex().toUpper().left(50);
    return 0;
}

bool Communication::read_data(bool reset)
{
    if (!uart)
        return false;

    if (reset) {
        decoder.reset();
        uart->clear_fifo();
        LOG_STMT() << "reset decode";
        return true;
    }

    while (uart->get_fifo_len() != 0) {
        quint8 b = 0;
        if (uart->read_fifo_byte(&b) != 0) {
            // Nothing from a failed read reaches the decoder; after the pause the FIFO length is
            // tested again.
            delay_msec(10);
            continue;
        }
        // feed() moves the state on, so the state the byte arrived in is saved first; the switch
        // below depends on it.
        const FrameDecoder::State before = decoder.state();
        const std::optional<UartFrame> frame = decoder.feed(b);
        const FrameDecoder::State after = decoder.state();
        switch (before) {
        case FrameDecoder::SyncFirst:
            // A frame may start: where the decoder stands and what is waiting.
            if (after == FrameDecoder::SyncSecond)
                LOG_STMT() << "state = " << qint32(before) << " len=" << decoder.count()
                           << " frame len=" << decoder.frame().len << " fifo=" << fifo_dump();
            break;
        case FrameDecoder::Command:
            if (after == FrameDecoder::LengthLow)
                LOG_CONSOLE() << "state cmd data correct= " << Qt::hex << int(b) << Qt::endl;
            else
                LOG_CONSOLE() << "state cmd data wrong= " << Qt::hex << int(b) << Qt::endl;
            break;
        case FrameDecoder::Checksum:
            // The end of a frame ends the pass; the bytes behind it wait in the FIFO.
            return frame.has_value();
        default:
            break;
        }
    }
    return false;
}

QByteArray Communication::fifo_dump()
{
    QByteArray dump("BB");
    dump.append(uart->peek_fifo(position_dump_max).toHex().toUpper());
    // Exactly 64 waiting bytes are shown whole, as 128 digits; the dots appear from 65 on.
    if (uart->get_fifo_len() > position_dump_max)
        dump.append("...");
    return dump;
}

UartFrame Communication::get_recv_frame()
{
    return decoder.frame();
}

QByteArray Communication::get_uart_fifo()
{
    if (!uart)
        return QByteArray();
    return uart->get_fifo_data();
}

qint32 Communication::com_uart_open()
{
    if (!uart) {
        LOG_STMT() << "uart is not init";
        return 2;
    }
    return uart->open_uart() ? 0 : 1;
}

qint32 Communication::com_uart_close()
{
    if (uart)
        uart->close();
    return 0;
}

bool Communication::check_cmd_valid(quint8 cmd)
{
    return FrameDecoder::is_accepted_command(cmd);
}

void Communication::delay_msec(qint32 msec)
{
    TimeOut::delay_msec(msec);
}

// Runs one exchange on the caller's timer. Reply means decoder.frame() holds the awaited frame,
// Failed that the awaited command came without the payload byte its test needs, Deadline that time
// ran out.
Communication::Poll Communication::exchange(const Exchange &x)
{
    x.timer->set_time_out_msec(x.deadline_ms);
    // Done before anything is sent: a half-decoded frame or bytes left from an earlier request
    // could otherwise pass for this reply.
    if (x.reset_first)
        read_data(true);
    if (!x.send_every_cycle)
        send_data(x.request);

    for (;;) {
        // Tested only at the start of a cycle, so a cycle begun just in time still finishes. With
        // a 3000 ms deadline and a 200 ms wait, one begun at 2990 ms can still return a reply at
        // about 3190 ms.
        if (x.timer->is_time_out()) {
            if (!x.quiet)
                logging::statement(__FILE__, __LINE__, x.function) << "return false 2";
            return Poll::Deadline;
        }
        if (x.send_every_cycle)
            send_data(x.request);
        delay_msec(x.wait_ms);
        // A pass yields at most one frame, so frames queued behind it are taken one per cycle,
        // each after another wait.
        if (!read_data(false))
            continue;
        const UartFrame &f = decoder.frame();
        if (!x.quiet)
            logging::statement(__FILE__, __LINE__, x.function)
                << "frame cmd = " << int(f.cmd) << Qt::endl
                << " payload = " << f.payload.toHex();
        // Replies to other commands are skipped without ending the exchange.
        if (f.cmd != x.reply_cmd)
            continue;
        switch (x.test) {
        case Exchange::AnyPayload:
            return Poll::Reply;
        case Exchange::FirstByte:
            return f.payload.isEmpty() ? Poll::Failed : Poll::Reply;
        case Exchange::PairStatus:
            if (f.payload.isEmpty())
                return Poll::Failed;
            // The byte is compared as signed: 0x03 ends the exchange, while 0x02 and 0x80 (-128)
            // keep it polling.
            if (qint8(f.payload.at(0)) > 2)
                return Poll::Reply;
            break;
        }
    }
}

QByteArray Communication::get_device_info()
{
    if (!uart)
        return QByteArray("");
    // The prelude's own reply is not awaited; if one comes, exchange() skips it because its
    // command differs.
    send_data(make_frame(CMD_QUERY_PRELUDE, QByteArray(1, '\x01')));
    const Exchange x{__FUNCTION__, &sn_timeout, 1000, false, true, make_frame(CMD_GET_DEVICE_INFO),
                     50, CMD_GET_DEVICE_INFO, Exchange::AnyPayload, true};
    // A null array means no reply in time; an empty but non-null one means no link or a reply
    // without payload.
    if (exchange(x) != Poll::Reply)
        return QByteArray();
    return reply_bytes(decoder.frame().payload);
}

QByteArray Communication::run_get_sn_code()
{
    if (!uart) {
        LOG_STMT() << "uart is null";
        return QByteArray("");
    }
    const Exchange x{__FUNCTION__, &sn_timeout, 3000, true, true, make_frame(CMD_GET_SN_CODE),
                     200, CMD_GET_SN_CODE, Exchange::AnyPayload, false};
    if (exchange(x) != Poll::Reply)
        return QByteArray();
    return reply_bytes(decoder.frame().payload);
}

QByteArray Communication::run_get_rfid()
{
    if (!uart) {
        LOG_STMT() << "uart is null";
        return QByteArray("");
    }
    const Exchange x{__FUNCTION__, &rfid_timeout, 10000, true, true, make_frame(CMD_GET_RFID),
                     200, CMD_GET_RFID, Exchange::AnyPayload, false};
    if (exchange(x) != Poll::Reply)
        return QByteArray();
    return reply_bytes(decoder.frame().payload);
}

qint32 Communication::run_save_rfid(const QByteArray &rfid)
{
    if (!uart) {
        LOG_STMT() << "uart is null";
        return -1;
    }
    // The save request goes out once and is not repeated during the 10 seconds, unlike the
    // queries, which are sent again in each cycle.
    const Exchange x{__FUNCTION__, &save_rfid_timeout, 10000, true, false, make_frame(CMD_SAVE_RFID, rfid),
                     200, CMD_SAVE_RFID, Exchange::FirstByte, false};
    if (exchange(x) != Poll::Reply)
        return -1;
    // FirstByte guarantees that this byte exists. A status of 0x01 returns 1; -1 stands for no
    // link, no usable reply, or a status of 0xFF.
    return qint8(decoder.frame().payload.at(0));
}

qint32 Communication::run_get_pair_statu()
{
    if (!uart) {
        LOG_STMT() << "uart is null";
        return -1;
    }
    const Exchange x{__FUNCTION__, &pair_timeout, 12000, true, true, make_frame(CMD_GET_PAIR_STATUS),
                     500, CMD_GET_PAIR_STATUS, Exchange::PairStatus, false};
    // An empty status reply and a missed deadline both give -1.
    return exchange(x) == Poll::Reply ? 1 : -1;
}

qint32 Communication::run_set_speech_audio_language(const QByteArray &language)
{
    if (!uart) {
        LOG_STMT() << "uart is null";
        return -1;
    }
    const Exchange x{__FUNCTION__, &language_timeout, 5000, true, false,
                     make_frame(CMD_SET_SPEECH_AUDIO_LANGUAGE, language), 200,
                     CMD_SET_SPEECH_AUDIO_LANGUAGE, Exchange::FirstByte, false};
    if (exchange(x) != Poll::Reply)
        return -1;
    return qint8(decoder.frame().payload.at(0));
}

UartFrame Communication::run_get_sn_code_frame()
{
    if (!uart) {
        LOG_STMT() << "uart is null";
        return UartFrame();
    }
    const Exchange x{__FUNCTION__, &sn_timeout, 8000, true, true, make_frame(CMD_GET_SN_CODE),
                     200, CMD_GET_SN_CODE, Exchange::AnyPayload, false};
    // The result is dropped, so the caller has to check the frame's command to learn whether the
    // serial number came.
    exchange(x);
    // On success the awaited frame, on the deadline whatever the decoder holds.
    return decoder.frame();
}
