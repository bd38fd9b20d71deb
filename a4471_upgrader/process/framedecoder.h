#ifndef FRAMEDECODER_H
#define FRAMEDECODER_H

#include <QByteArray>
#include <QtGlobal>

#include <optional>

// One serial frame: command code, payload length and payload.
// On the wire: sync (BB DD from the PC, AA DD from the device), cmd, len
// (little-endian), payload, exclusive-or of all bytes before it.
struct UartFrame
{
    quint8 cmd = 0;
    quint16 len = 0;
    QByteArray payload;
};

// The receive side of the frame format: turns the bytes a device sends, one at
// a time, into frames. It holds only its position and the frame being decoded;
// where the bytes come from and what is logged about them is up to the caller.
//
// There is no escaping: once a frame has started, the position alone says
// what a byte is, so sync values inside a payload are payload.
class FrameDecoder
{
public:
    // What the next byte is taken for. The numbers are the positions as the
    // decoder's messages show them.
    enum State : qint32 {
        SyncFirst = 1,   // waiting for 0xAA; anything else is dropped
        SyncSecond = 2,  // 0xDD goes on, anything else starts over (and is not looked at again)
        Command = 3,     // an accepted command code goes on, any other starts over
        LengthLow = 4,
        LengthHigh = 5,  // then the payload, or straight to the checksum for length 0
        Payload = 6,
        Checksum = 7,    // valid or not, the frame ends here and decoding starts over
    };

    static constexpr quint8 first_sync = 0xAA;
    static constexpr quint8 second_sync = 0xDD;

    // True for the command codes a device frame may carry.
    static bool is_accepted_command(quint8 cmd);

    // Takes one byte. Returns the frame when this byte is the right checksum
    // of a complete frame; a frame with a wrong checksum is dropped (nullopt),
    // and either way the decoder then waits for a new first sync byte.
    std::optional<UartFrame> feed(quint8 byte);

    // Back to waiting for the first sync byte. The held frame forgets its
    // command; its length and payload stay until a new frame overwrites them.
    void reset();

    State state() const { return current; }
    // Payload bytes received so far in the current frame.
    qint32 count() const { return received; }
    // Exclusive-or of the current frame's bytes so far. Cleared when a frame
    // ends and at a reset, set anew by each first sync byte; an abandoned
    // start leaves it as it was.
    quint8 checksum() const { return quint8(running_xor); }
    // The frame being decoded: the command once accepted, the length field as
    // far as received, the payload so far. After a complete frame, valid or
    // not, that frame until the next accepted command code.
    const UartFrame &frame() const { return held; }

private:
    State current = SyncFirst;
    qint32 received = 0;
    qint32 running_xor = 0;
    UartFrame held;
};

#endif // FRAMEDECODER_H
