#ifndef COMMUNICATION_H
#define COMMUNICATION_H

#include "framedecoder.h"
#include "utilities/timeout.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class SerialLink;

// The framed command protocol over one serial link (a Uart in the program):
// the sender, the receive side (bytes from the link's FIFO through a
// FrameDecoder) and the request-and-reply commands of the headset devices.
class Communication : public QObject
{
    Q_OBJECT
public:
    enum : quint8 {
        CMD_QUERY_PRELUDE = 0x07,
        CMD_GET_DEVICE_INFO = 0xB1,
        CMD_GET_SN_CODE = 0xA5,
        CMD_GET_RFID = 0xE3,
        CMD_SAVE_RFID = 0xE4,
        CMD_GET_PAIR_STATUS = 0xE5,
        CMD_SET_SPEECH_AUDIO_LANGUAGE = 0xF8,
    };

    // The link is not owned and must outlive this object; the parent is not used.
    explicit Communication(SerialLink *uart, QObject *parent = nullptr);
    ~Communication() override;

    // Builds and writes one frame: 0 when written, -1 without a link.
    qint32 send_data(UartFrame frame);
    // reset = true: back to the first sync byte, FIFO emptied, result true.
    // reset = false: one decoding pass; true when a valid frame is complete in
    // the received frame (the bytes behind it stay in the FIFO). A pass ends
    // at the end of each frame, valid or not, or when the FIFO is empty.
    bool read_data(bool reset);
    // The frame being decoded, or the last one complete (see FrameDecoder::frame).
    UartFrame get_recv_frame();
    QByteArray get_uart_fifo();
    // 0 port usable, 1 open failed, 2 no link.
    qint32 com_uart_open();
    qint32 com_uart_close();
    // The command codes a received frame may carry (FrameDecoder::is_accepted_command).
    static bool check_cmd_valid(quint8 cmd);
    static void delay_msec(qint32 msec);

    // Commands. Each blocks until its reply or deadline, processing events.
    QByteArray get_device_info();
    QByteArray run_get_sn_code();
    QByteArray run_get_rfid();
    qint32 run_save_rfid(const QByteArray &rfid);
    qint32 run_get_pair_statu();
    qint32 run_set_speech_audio_language(const QByteArray &language);
    UartFrame run_get_sn_code_frame();

private:
    // What a poll cycle found.
    enum class Poll { Deadline, Reply, Failed };
    struct Exchange;

    Poll exchange(const Exchange &x);
    // "BB" and the bytes waiting in the FIFO as hexadecimal text, the first
    // 64 of them at most; "..." marks a cut.
    QByteArray fifo_dump();

    SerialLink *uart;
    TimeOut sn_timeout;
    TimeOut decode_timeout;
    TimeOut rfid_timeout;
    TimeOut save_rfid_timeout;
    TimeOut language_timeout;
    TimeOut pair_timeout;
    // The receive position and the frame being received.
    FrameDecoder decoder;
};

#endif // COMMUNICATION_H
