#ifndef STATUSTHROTTLE_H
#define STATUSTHROTTLE_H

#include "process/upgradestatus.h"

#include <QtGlobal>

// Which statuses of a job are shown: every step change (another device, step
// or next device), and in between at most one per `interval` of the clock
// (in the unit of the times handed to take(): milliseconds, microseconds).
// A transfer reports every data report, up to a thousand a second: the front
// ends show a step's progress at their own pace, not at the job's.
class StatusThrottle
{
public:
    explicit StatusThrottle(qint64 interval) : interval(interval) {}
    void reset();
    // Whether `status` starts a step other than the last one shown.
    bool step_change(const UpgradeStatus &status) const;
    // Whether `status`, seen at `now`, is shown; notes it when it is.
    bool take(const UpgradeStatus &status, qint64 now);

private:
    qint64 interval;
    bool any = false;
    UpgradeStatus last;
    qint64 last_time = 0;
};

#endif // STATUSTHROTTLE_H
