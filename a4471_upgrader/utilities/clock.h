#ifndef CLOCK_H
#define CLOCK_H

#include <QtGlobal>

// The one monotonic clock behind every deadline and wait of the program.
//
// The program always runs on the steady clock of the machine. Test code (and
// only test code) may install a VirtualClock, which advances when a wait asks
// for time or when the test says that time passes, so that long device waits
// run in milliseconds of real time.
namespace Clock {

class Source
{
public:
    virtual ~Source() = default;
    virtual qint64 now_us() = 0;          // monotonic microseconds
    virtual void sleep_us(qint64 us) = 0; // block the calling thread for about that long
};

qint64 now_us();
qint64 now_ms();
void sleep_us(qint64 us);

// Installs a source; nullptr goes back to the steady clock. Not owned.
void set_source(Source *source);
Source *source();

// While it lives, the machine's timers run at 1 ms resolution. Windows lets a
// short sleep last a whole system tick (15.6 ms) unless a process asks for
// this, which would stretch every 1 ms pause of a transfer to a tick. Held for
// the duration of an upgrade job; elsewhere it does nothing.
class FineResolution
{
public:
    FineResolution();
    ~FineResolution();
    FineResolution(const FineResolution &) = delete;
    FineResolution &operator=(const FineResolution &) = delete;

private:
    [[maybe_unused]] bool granted = false;  // used on Windows only
};

} // namespace Clock

// A clock that only moves when asked to. sleep_us() advances it at once.
class VirtualClock : public Clock::Source
{
public:
    explicit VirtualClock(qint64 start_us = 1000000000LL);
    qint64 now_us() override;
    void sleep_us(qint64 us) override;
    void advance_us(qint64 us);
    void advance_ms(qint64 ms) { advance_us(ms * 1000); }

private:
    qint64 now = 0;
};

// Installs a VirtualClock for the lifetime of the object (test helper).
class ScopedVirtualClock
{
public:
    ScopedVirtualClock();
    ~ScopedVirtualClock();
    VirtualClock &clock() { return virtual_clock; }

private:
    VirtualClock virtual_clock;
    Clock::Source *previous;
};

#endif // CLOCK_H
