#ifndef VIRTUALCLOCK_H
#define VIRTUALCLOCK_H

// A clock for tests that only moves when asked to: a wait of the program
// (Clock::sleep_us) advances it at once, and the test can make time pass.
//
//   ScopedVirtualClock clock;          // installed until the end of the scope
//   clock.clock().advance_ms(30000);

#include "utilities/clock.h"

class VirtualClock : public Clock::Source
{
public:
    explicit VirtualClock(qint64 start_us = 1000000000LL) : now(start_us) {}
    qint64 now_us() override { return now; }
    void sleep_us(qint64 us) override { advance_us(us); }
    bool runs_by_itself() const override { return false; }
    void advance_us(qint64 us)
    {
        if (us > 0)
            now += us;
    }
    void advance_ms(qint64 ms) { advance_us(ms * 1000); }

private:
    qint64 now = 0;
};

// Installs a VirtualClock for its lifetime, and puts back the source before.
class ScopedVirtualClock
{
public:
    ScopedVirtualClock() : previous(Clock::source()) { Clock::set_source(&virtual_clock); }
    ~ScopedVirtualClock() { Clock::set_source(previous); }
    ScopedVirtualClock(const ScopedVirtualClock &) = delete;
    ScopedVirtualClock &operator=(const ScopedVirtualClock &) = delete;
    VirtualClock &clock() { return virtual_clock; }

private:
    VirtualClock virtual_clock;
    Clock::Source *previous;
};

#endif // VIRTUALCLOCK_H
