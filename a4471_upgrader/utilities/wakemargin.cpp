#include "wakemargin.h"

#include <algorithm>

void WakeMargin::note_sleep(qint64 asked_us, qint64 slept_us)
{
    note_lateness(slept_us - asked_us);
}

void WakeMargin::note_lateness(qint64 late_us)
{
    // A wake-up later than the ceiling teaches nothing more than the ceiling does.
    recent[size_t(next)] = qBound<qint64>(0, late_us, kCeilingUs);
    next = (next + 1) % kWindow;
    if (known < kWindow)
        ++known;
    if (known < kWarmUp)
        return;
    std::array<qint64, kWindow> sorted = recent;
    const int rank = (known * kPercentile + 99) / 100 - 1;  // nearest rank
    std::nth_element(sorted.begin(), sorted.begin() + rank, sorted.begin() + known);
    margin = qBound(kFloorUs, sorted[size_t(rank)] + kHeadroomUs, kCeilingUs);
}
