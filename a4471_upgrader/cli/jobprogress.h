#ifndef JOBPROGRESS_H
#define JOBPROGRESS_H

#include "process/deviceupgrade.h"

#include <QtGlobal>

// The progress bar of a job, computed as the window's bar is: the job's four
// steps (10, 33, 66, 100) set it, and between two steps it moves through the
// part that follows the step (10-33, 33-66, 66-100) with the fraction the
// engine reports for the device being worked on. It never goes back.
class JobProgress
{
public:
    void reset();
    // One of the job's steps (burn_progress).
    void step(int values);
    // A status of the engine (status_changed).
    void status(const UpgradeStatus &status);
    // The bar's value, 0 to 100.
    int percent() const { return value; }

private:
    int value = 0;
    int part_from = 0;
    int part_to = 0;
};

// Which statuses of a job are shown: every step change (another device, step
// or next device), and in between at most one per `interval_ms` of the clock.
class StatusThrottle
{
public:
    explicit StatusThrottle(qint64 interval_ms = 100) : interval_ms(interval_ms) {}
    void reset();
    // Whether `status` starts a step other than the last one shown.
    bool step_change(const UpgradeStatus &status) const;
    // Whether `status`, seen at `now_ms`, is shown; notes it when it is.
    bool take(const UpgradeStatus &status, qint64 now_ms);

private:
    qint64 interval_ms;
    bool any = false;
    UpgradeStatus last;
    qint64 last_ms = 0;
};

#endif // JOBPROGRESS_H
