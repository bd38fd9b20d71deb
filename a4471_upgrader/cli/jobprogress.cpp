#include "jobprogress.h"

namespace {

// The part of the bar that follows each of the job's steps.
int part_end(int step)
{
    return step < 33 ? 33 : step < 66 ? 66 : 100;
}

} // namespace

void JobProgress::reset()
{
    value = part_from = part_to = 0;
}

void JobProgress::step(int values)
{
    value = qMax(values, value);
    part_from = values;
    part_to = values < 100 ? part_end(values) : 100;
}

void JobProgress::status(const UpgradeStatus &status)
{
    if (part_to <= part_from || status.step == UpgradeStatus::Failed)
        return;
    const int now = part_from + int((part_to - part_from) * status.fraction);
    if (now > value)
        value = qMin(now, part_to);
}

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
