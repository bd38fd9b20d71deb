#ifndef VERSIONQUERY_H
#define VERSIONQUERY_H

#include "hid_api.h"

#include <QString>

#include <functional>

// What one reading of the three firmware versions gave.
struct DeviceVersions
{
    // 0 when the receiver was opened (rows of devices that did not answer
    // stay empty), -1 when it could not be opened, HID_OPEN_MULTIPLE_RECEIVERS
    // when more than one receiver is plugged in (then nothing was sent).
    int opened = -1;
    // Version texts ("V1.0.0.3"); empty when the device did not answer, or,
    // for a transmitter, when it answered V1.0.0.0 (not connected).
    QString tx1;
    QString tx2;
    QString rx;
    // The last version text decoded, V1.0.0.0 included.
    QString last_decoded;
    // The USB serial number of the receiver that was opened; empty when none
    // was opened or it has none.
    QString serial;
};

// Which devices were back after their restart.
struct Comeback
{
    bool rx = false;
    bool tx1 = false;
    bool tx2 = false;
};

// Reads the versions of transmitter 1, transmitter 2 and the receiver, in
// that order, over a link of its own that is closed on every way out. The
// link opens the receiver chosen with hid_api::choose_receiver, if any. Every
// wait processes the thread's events at least every few milliseconds, so the
// window stays live while a device is silent. Its log statements carry the
// refresh's name, the action that the user sees.
class VersionQuery
{
public:
    // The link's receive callback and its user pointer (the window's).
    VersionQuery(HidRecvCallback callback, void *user);

    DeviceVersions read();

    // After an upgrade: polls every `poll_ms`, for at most `limit_ms`, until
    // the receiver is listed again and each transmitter asked for answers
    // through it with a version. With a chosen receiver, that receiver must be
    // listed and the transmitters are asked through it. The thread's events
    // are processed meanwhile.
    // `waited`, when given, is told the time waited and the limit after
    // every round; `stop`, when given, ends the wait early when it says so.
    Comeback wait_for_comeback(bool rx, bool tx1, bool tx2, qint32 limit_ms = 20000, qint32 poll_ms = 500,
                               const std::function<void(qint64 waited_ms, qint64 limit_ms)> &waited = {},
                               const std::function<bool()> &stop = {});

private:
    // Whether the transmitter answers a version query, within a short time.
    bool transmitter_answers(unsigned char number);

    HidRecvCallback callback;
    void *user;
};

#endif // VERSIONQUERY_H
