#ifndef UPGRADESTATUS_H
#define UPGRADESTATUS_H

#include <QtGlobal>

// What an upgrade job is doing, reported as it goes (for a status line and a
// progress bar finer than the job's four steps).
struct UpgradeStatus
{
    enum Device { None = -1, RX = 0, TX1 = 1, TX2 = 2 };
    enum Step {
        Pausing,         // the wait between devices; `device` restarts (None: no device before), `next` follows
        Connecting,      // a transmitter: asking the receiver for its connection
        Entering,        // asking the device into upgrade mode
        Settling,        // the receiver: the wait before its data
        Sending,         // `done` of `total` data reports written
        AwaitingResult,  // waiting for the device's verdict
        Restarting,      // a transmitter: the wait before the restart command
        Done,            // the device is upgraded (or, for a transmitter, not listed)
        Failed           // the device failed; the job ends
    };

    Device device = None;
    Step step = Pausing;
    qint64 done = 0;      // Sending: reports written; waits: milliseconds waited
    qint64 total = 0;     // Sending: reports of the image; waits: milliseconds of the wait
    Device next = None;   // Pausing: the device after the pause
};

#endif // UPGRADESTATUS_H
