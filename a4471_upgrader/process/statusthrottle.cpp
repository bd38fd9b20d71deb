/*
 * Compares each status with the last one shown, not the last one seen: a refused status changes
 * nothing, so it never pushes the interval back.
 */
#include "statusthrottle.h"

void StatusThrottle::reset()
{
    any = false;
    last = UpgradeStatus();
    last_time = 0;
}

bool StatusThrottle::step_change(const UpgradeStatus &status) const
{
    return !any || status.device != last.device || status.step != last.step || status.next != last.next;
}

bool StatusThrottle::take(const UpgradeStatus &status, qint64 now)
{
    if (!step_change(status) && now - last_time < interval)
        return false;
    any = true;
    last = status;
    last_time = now;
    return true;
}
