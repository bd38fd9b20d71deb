#include "communication.h"

#include "utilities/checksum_xor.h"
#include "utilities/log.h"
#include "utilities/uart.h"

namespace {

const quint8 sync_device = 0xAA;
const quint8 sync_pc = 0xBB;
const quint8 sync_second = 0xDD;

// The position message shows at most this many of the bytes still waiting.
const qint32 position_dump_max = 64;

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

Communication::Communication(Uart *uart, QObject *parent)
    : QObject(nullptr), uart(uart)
{
    Q_UNUSED(parent);
    if (!uart)
        LOG_STMT() << "Communication::Communication: uart is null";
}

Communication::~Communication() = default;

qint32 Communication::send_data(UartFrame frame)
{
    if (!uart)
        return -1;

    QByteArray bytes;
    bytes.reserve(frame.len + 6);
    bytes.append(char(sync_pc));
    bytes.append(char(sync_second));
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
    const char sum = Checksum_XOR::get_checksum_XOR_8(bytes.constData(), quint32(covered));
    bytes.append(sum);
    uart->write_data(bytes.constData(), covered + 1);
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
        recv_frame.cmd = 0;
        decode_count = 0;
        decode_state = 1;
        decode_xor = 0;
        uart->clear_fifo();
        LOG_STMT() << "reset decode";
        return true;
    }

    while (uart->get_fifo_len() != 0) {
        quint8 b = 0;
        if (uart->read_fifo_byte(&b) != 0) {
            delay_msec(10);
            continue;
        }
        switch (decode_state) {
        case 1:
            if (b == sync_device) {
                LOG_STMT() << "state = " << decode_state << " len=" << decode_count
                           << " frame len=" << recv_frame.len << " fifo=" << fifo_dump();
                decode_state = 2;
                decode_xor = sync_device;
            }
            break;
        case 2:
            if (b == sync_second) {
                decode_state = 3;
                decode_xor ^= b;
            } else {
                decode_state = 1;
            }
            break;
        case 3:
            if (check_cmd_valid(b)) {
                recv_frame.cmd = b;
                recv_frame.payload.clear();
                decode_xor ^= b;
                decode_state = 4;
                LOG_CONSOLE() << "state cmd data correct= " << Qt::hex << int(b) << Qt::endl;
            } else {
                decode_state = 1;
                LOG_CONSOLE() << "state cmd data wrong= " << Qt::hex << int(b) << Qt::endl;
            }
            break;
        case 4:
            recv_frame.len = b;
            decode_xor ^= b;
            decode_state = 5;
            break;
        case 5:
            recv_frame.len = quint16(recv_frame.len + b * 256);
            decode_xor ^= b;
            decode_state = recv_frame.len == 0 ? 7 : 6;
            break;
        case 6:
            recv_frame.payload.append(char(b));
            decode_xor ^= b;
            ++decode_count;
            if (decode_count >= recv_frame.len)
                decode_state = 7;
            break;
        case 7: {
            const quint8 expected = quint8(decode_xor);
            decode_count = 0;
            decode_state = 1;
            decode_xor = 0;
            return b == expected;
        }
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
    if (uart->get_fifo_len() > position_dump_max)
        dump.append("...");
    return dump;
}

UartFrame Communication::get_recv_frame()
{
    return recv_frame;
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
    switch (cmd) {
    case 0x07:
    case 0xA1:
    case 0xA2:
    case 0xA3:
    case 0xA4:
    case 0xA5:
    case 0xB1:
    case 0xE3:
    case 0xE4:
    case 0xE5:
    case 0xF0:
    case 0xF1:
    case 0xF2:
    case 0xF8:
        return true;
    default:
        return false;
    }
}

void Communication::delay_msec(qint32 msec)
{
    TimeOut::delay_msec(msec);
}

Communication::Poll Communication::exchange(const Exchange &x)
{
    x.timer->set_time_out_msec(x.deadline_ms);
    if (x.reset_first)
        read_data(true);
    if (!x.send_every_cycle)
        send_data(x.request);

    for (;;) {
        if (x.timer->is_time_out()) {
            if (!x.quiet)
                logging::statement(__FILE__, __LINE__, x.function) << "return false 2";
            return Poll::Deadline;
        }
        if (x.send_every_cycle)
            send_data(x.request);
        delay_msec(x.wait_ms);
        if (!read_data(false))
            continue;
        if (!x.quiet)
            logging::statement(__FILE__, __LINE__, x.function)
                << "frame cmd = " << int(recv_frame.cmd) << Qt::endl
                << " payload = " << recv_frame.payload.toHex();
        if (recv_frame.cmd != x.reply_cmd)
            continue;
        switch (x.test) {
        case Exchange::AnyPayload:
            return Poll::Reply;
        case Exchange::FirstByte:
            return recv_frame.payload.isEmpty() ? Poll::Failed : Poll::Reply;
        case Exchange::PairStatus:
            if (recv_frame.payload.isEmpty())
                return Poll::Failed;
            if (qint8(recv_frame.payload.at(0)) > 2)
                return Poll::Reply;
            break;
        }
    }
}

QByteArray Communication::get_device_info()
{
    if (!uart)
        return QByteArray("");
    send_data(make_frame(CMD_QUERY_PRELUDE, QByteArray(1, '\x01')));
    const Exchange x{__FUNCTION__, &sn_timeout, 1000, false, true, make_frame(CMD_GET_DEVICE_INFO),
                     50, CMD_GET_DEVICE_INFO, Exchange::AnyPayload, true};
    if (exchange(x) != Poll::Reply)
        return QByteArray();
    return reply_bytes(recv_frame.payload);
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
    return reply_bytes(recv_frame.payload);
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
    return reply_bytes(recv_frame.payload);
}

qint32 Communication::run_save_rfid(const QByteArray &rfid)
{
    if (!uart) {
        LOG_STMT() << "uart is null";
        return -1;
    }
    const Exchange x{__FUNCTION__, &save_rfid_timeout, 10000, true, false, make_frame(CMD_SAVE_RFID, rfid),
                     200, CMD_SAVE_RFID, Exchange::FirstByte, false};
    if (exchange(x) != Poll::Reply)
        return -1;
    return qint8(recv_frame.payload.at(0));
}

qint32 Communication::run_get_pair_statu()
{
    if (!uart) {
        LOG_STMT() << "uart is null";
        return -1;
    }
    const Exchange x{__FUNCTION__, &pair_timeout, 12000, true, true, make_frame(CMD_GET_PAIR_STATUS),
                     500, CMD_GET_PAIR_STATUS, Exchange::PairStatus, false};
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
    return qint8(recv_frame.payload.at(0));
}

UartFrame Communication::run_get_sn_code_frame()
{
    if (!uart) {
        LOG_STMT() << "uart is null";
        return UartFrame();
    }
    const Exchange x{__FUNCTION__, &sn_timeout, 8000, true, true, make_frame(CMD_GET_SN_CODE),
                     200, CMD_GET_SN_CODE, Exchange::AnyPayload, false};
    exchange(x);
    // On success the awaited frame, on the deadline whatever the decoder holds.
    return recv_frame;
}
