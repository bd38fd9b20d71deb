/*
 * Decodes device frames one byte at a time: feed takes a byte, acts on it by the current position
 * and folds every byte before the checksum into a running exclusive-or, which the final byte must
 * equal. Nothing is buffered for a second look, so a byte that breaks a frame's start is gone with
 * it.
 */
#include "framedecoder.h"

bool FrameDecoder::is_accepted_command(quint8 cmd)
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

std::optional<UartFrame> FrameDecoder::feed(quint8 b)
{
    switch (current) {
    case SyncFirst:
        if (b == first_sync) {
            current = SyncSecond;
            running_xor = first_sync;
        }
        break;
    case SyncSecond:
        if (b == second_sync) {
            current = Command;
            running_xor ^= b;
        } else {
            current = SyncFirst;
        }
        break;
    case Command:
        if (is_accepted_command(b)) {
            held.cmd = b;
            held.payload.clear();
            running_xor ^= b;
            current = LengthLow;
        } else {
            current = SyncFirst;
        }
        break;
    case LengthLow:
        held.len = b;
        running_xor ^= b;
        current = LengthHigh;
        break;
    case LengthHigh:
        // The second length byte counts 256s: 0x34 then 0x12 gives 4660. Length 0 must skip
        // Payload, which would otherwise take the checksum as data.
        held.len = quint16(held.len + b * 256);
        running_xor ^= b;
        current = held.len == 0 ? Checksum : Payload;
        break;
    case Payload:
        held.payload.append(char(b));
        running_xor ^= b;
        ++received;
        if (received >= held.len)
            current = Checksum;
        break;
    case Checksum: {
        const quint8 expected = quint8(running_xor);
        // Payload counts up from this without clearing it, so it must be 0 before the next frame.
        received = 0;
        current = SyncFirst;
        running_xor = 0;
        if (b == expected)
            return held;
        break;
    }
    }
    return std::nullopt;
}

void FrameDecoder::reset()
{
    held.cmd = 0;
    received = 0;
    current = SyncFirst;
    running_xor = 0;
}
