/*
 * Thins a job's statuses for display: take() passes one that changes the step or comes interval_ms
 * after the last one passed, and remembers only those.
 */
#include "jobprogress.h"

void StatusThrottle::reset()
{
    any = false;
    last = UpgradeStatus();
    last_ms = 0;
}

bool StatusThrottle::step_change(const UpgradeStatus &status) const
{
    return !any || status.device != last.device || status.step != last.step || status.next != last.next;
}

bool StatusThrottle::take(const UpgradeStatus &status, qint64 now_ms)
{
    if (!step_change(status) && now_ms - last_ms < interval_ms)
        return false;
    any = true;
    last = status;
    last_ms = now_ms;
    return true;
}
