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
    // At most 6 % of the shortest pause of a transfer (1 ms). Late wake-ups
    // have two causes: the timer, which a spin covers, and a processor busy
    // with other work, which it does not. Beside other pacing processes (a
    // station's jobs) the spin itself is that other work: each late wake-up
    // taught a longer margin, every process spun longer and woke the others
    // later still, until eight jobs on two cores spun a quarter of a
    // millisecond before every report and their transfers ran 5 to 15 % over
    // their floor. A margin this short spins little enough that they stay
    // within 1 to 2 %, and covers a quiet machine's timer (its 95th
    // percentile is 40 to 60 us here).
    //
    // Windows ends even a high-resolution timer's sleep on a tick of its own,
    // by others' measurements about half a millisecond apart, so a quiet
    // machine's wake-ups there are late by up to that much: the margin keeps
    // its former ceiling of 250 us there (not measured on Windows).
#ifdef Q_OS_WIN
    static constexpr qint64 kCeilingUs = 250;
#else
    static constexpr qint64 kCeilingUs = 60;
#endif
    static constexpr qint64 kStartUs = kCeilingUs < 200 ? kCeilingUs : 200;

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
