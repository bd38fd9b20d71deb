#ifndef EMULATORCLOCK_H
#define EMULATORCLOCK_H

#include "headsetemulator.h"
#include "utilities/clock.h"

// A virtual clock for tests over emulated headsets.
//
// Time moves only when the program waits (sleep_us) or the test advances it.
// Every wait also pumps the emulators: they read what the program wrote,
// answer what is due at the new time, and return only once their bytes can be
// read on the program's side. The next turn of the event loop therefore
// delivers a reply to the port, whatever the real speed of the machine, and
// a 12 s deadline costs some milliseconds of real time.
//
// Both directions rest on Linux handing pseudo-terminal input over at once to
// a read or poll of the receiving side: a request the port wrote during one
// turn of the event loop is read by the pump that follows that turn.
class EmulatorClock : public Clock::Source
{
public:
    EmulatorClock() : previous(Clock::source()) { Clock::set_source(this); }
    ~EmulatorClock() override { Clock::set_source(previous); }
    EmulatorClock(const EmulatorClock &) = delete;
    EmulatorClock &operator=(const EmulatorClock &) = delete;

    qint64 now_us() override { return now; }
    qint64 now_ms() const { return now / 1000; }

    void sleep_us(qint64 us) override
    {
        if (us > 0)
            now += us;
        HeadsetEmulator::pump_all();
    }

    bool runs_by_itself() const override { return false; }

    void advance_ms(qint64 ms) { sleep_us(ms * 1000); }

private:
    qint64 now = 5000000000LL;
    Clock::Source *previous;
};

#endif // EMULATORCLOCK_H
