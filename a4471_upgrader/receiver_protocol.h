#ifndef RECEIVER_PROTOCOL_H
#define RECEIVER_PROTOCOL_H

// What travels between the host and the receiver over USB HID: the device's
// ids, the layout of a report, and every command code, reply code and fixed
// payload byte that the program sends or looks for.
//
// Every report is 64 bytes in both directions. Byte 0 is the header 0x55 (to
// hidapi the report number). A command report (host to receiver) carries the
// command code in byte 1 and its payload from byte 2, zero-filled; a data
// report (host to receiver) carries 63 data bytes from byte 1. An input report
// (receiver to host) carries a reply code in byte 1 and its payload (for most
// replies one value, in byte 2) from byte 2. There is no length field, no
// sequence number and no checksum: nothing pairs a reply with its request but
// the reply code.

#include <QtGlobal>

namespace receiver_protocol {

// ---------------------------------------------------------------- the device

// USB vendor and product id under which the receiver is listed.
constexpr quint16 kVendorId = 0x10D6;
constexpr quint16 kProductId = 0xB011;

// ---------------------------------------------------------------- the report

// Bytes in every report, header included.
constexpr int kReportSize = 64;
// Byte 0 of every report, in both directions.
constexpr quint8 kReportHeader = 0x55;
// Data bytes in a data report: everything after the header.
constexpr int kDataSize = kReportSize - 1;
// Payload bytes a command report can carry: everything after header and code.
constexpr int kCommandPayloadSize = kReportSize - 2;

// ---------------------------------------------------------------- commands (byte 1, host to receiver)

// Version of a transmitter. Payload: kTxVersionSelector, then the
// transmitter number (1 or 2). Answered with kReplyTxVersion.
constexpr quint8 kCmdGetTxVersion = 0x48;
// Version of the receiver. Payload: kRxVersionQuery. Answered with
// kReplyRxVersion; bytes 2 to 5 of the answer are the version.
constexpr quint8 kCmdGetRxVersion = 0x5E;
// Enter upgrade mode. Payload: 1 byte, the target: kTargetReceiver, or a
// transmitter's connection index. Answered with kReplyEnterUpgrade.
constexpr quint8 kCmdEnterUpgrade = 0x55;
// Connection index of a transmitter. Payload: transmitter number - 1, then
// kTxIndexQueryTail. Answered with kReplyTxIndex.
constexpr quint8 kCmdGetTxIndex = 0x6A;
// Start of the data for a transmitter in upgrade mode. Payload: 1 byte,
// kTxDataStartValue. Not answered.
constexpr quint8 kCmdTxDataStart = 0x41;
// Restart the receiver. Payload: 1 byte, a target (kTargetReceiver after a
// transmitter's upgrade). Not answered.
constexpr quint8 kCmdRestartRx = 0x72;

// ---------------------------------------------------------------- fixed payload bytes

// First payload byte of kCmdGetTxVersion: the version sub-command.
constexpr quint8 kTxVersionSelector = 0x0D;
// The whole payload of kCmdGetRxVersion.
constexpr quint8 kRxVersionQuery[2] = {0x00, 0x03};
// Payload bytes 1 and 2 of kCmdGetTxIndex, after the transmitter number - 1.
constexpr quint8 kTxIndexQueryTail[2] = {0x01, 0x00};
// The payload byte of kCmdTxDataStart.
constexpr quint8 kTxDataStartValue = 0x01;
// The target byte that names the receiver itself.
constexpr quint8 kTargetReceiver = 0x00;

// ---------------------------------------------------------------- replies (byte 1, receiver to host)

// A transmitter's version: byte 2 not used, bytes 3 to 6 the version. It
// repeats the sub-command of the request.
constexpr quint8 kReplyTxVersion = kTxVersionSelector;
// The receiver's version: bytes 2 to 5. It repeats the command code.
constexpr quint8 kReplyRxVersion = kCmdGetRxVersion;
// Byte 2: the transmitter's connection index (1 or 2); any other value: the
// receiver does not list it. It repeats the command code.
constexpr quint8 kReplyTxIndex = kCmdGetTxIndex;
// Answer to kCmdEnterUpgrade. Byte 2: 1 entered, 0 refused, any other value
// not decided yet.
constexpr quint8 kReplyEnterUpgrade = 0x02;
// Flow control during a transfer. Byte 2: non-zero warns (stop sending),
// 0 clears the warning.
constexpr quint8 kReplyWarning = 0x60;
// Verdict on a transferred image. Byte 2: 1 upgraded, 0 failed, any other
// value not decided yet.
constexpr quint8 kReplyResult = 0x01;

} // namespace receiver_protocol

#endif // RECEIVER_PROTOCOL_H
