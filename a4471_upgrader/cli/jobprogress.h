#ifndef JOBPROGRESS_H
#define JOBPROGRESS_H

#include "process/deviceupgrade.h"
#include "process/jobtimeline.h"

#include <QtGlobal>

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
