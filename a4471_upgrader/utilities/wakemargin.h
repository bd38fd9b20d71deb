#ifndef WAKEMARGIN_H
#define WAKEMARGIN_H

#include <QtGlobal>

#include <array>

// How long before a deadline a wait stops sleeping and spins the rest.
//
// A thread woken from a sleep runs again somewhat after the time it asked
// for: a few microseconds on a quiet machine, hundreds on a busy one. A wait
// that sleeps until `margin_us()` before its deadline and spins from there
// reaches the deadline on time as long as it wakes no later than the margin;
// each microsecond of margin beyond that is spent spinning. So the margin is
// learned from the lateness of the thread's recent sleeps: a high percentile
// of the last kWindow wake-ups plus a little, between kFloorUs and kCeilingUs.
// Until kWarmUp wake-ups are known it is kStartUs.
class WakeMargin
{
public:
    static constexpr int kWindow = 64;        // wake-ups remembered
    static constexpr int kWarmUp = 8;         // wake-ups known before the margin is learned
    static constexpr int kPercentile = 95;    // of the lateness that the margin covers
    static constexpr qint64 kHeadroomUs = 10;
    static constexpr qint64 kFloorUs = 10;
    // A quarter of the shortest pause of a transfer. A thread that spins
    // more looks to the scheduler like one that computes: beside other busy
    // processes it is then preempted mid-spin and runs again milliseconds
    // later, which costs more than the late wake-ups the spin would cover.
    static constexpr qint64 kCeilingUs = 250;
    static constexpr qint64 kStartUs = 200;

    qint64 margin_us() const { return margin; }

    // A sleep asked for `asked_us` ended `slept_us` after it began.
    void note_sleep(qint64 asked_us, qint64 slept_us);
    // The same with the lateness already worked out (negative counts as 0).
    void note_lateness(qint64 late_us);

private:
    std::array<qint64, kWindow> recent{};
    int known = 0;  // wake-ups in `recent`, up to kWindow
    int next = 0;   // where the next one goes
    qint64 margin = kStartUs;
};

#endif // WAKEMARGIN_H
