#ifndef CLOCK_H
#define CLOCK_H

#include <QtGlobal>

// The one monotonic clock behind every deadline and wait of the program.
//
// The program always runs on the steady clock of the machine. Test code (and
// only test code) installs a source of its own, whose time advances when a
// wait asks for time, so that long device waits run in milliseconds of real
// time.
namespace Clock {

class Source
{
public:
    virtual ~Source() = default;
    virtual qint64 now_us() = 0;          // monotonic microseconds
    virtual void sleep_us(qint64 us) = 0; // block the calling thread for about that long
    // True when time passes on its own, as the machine's clock does: two
    // readings may be equal (a fast pass between ticks) and the next one is
    // later all the same. False for a clock that moves only when a wait
    // sleeps on it: spinning on such a clock would never reach a deadline.
    virtual bool runs_by_itself() const = 0;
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

// While it lives, the calling thread's sleeps end as close to their time as
// the system allows. On Linux the thread's timer slack (50 us by default, by
// which the kernel may defer a wake-up to group it with others) is 1 ns, and
// the slack it had comes back at the end; elsewhere it does nothing (Windows
// sleeps on a high-resolution timer whenever the system has one). Held by
// the thread that paces a transfer, for the transfer's length.
class PromptWakeups
{
public:
    PromptWakeups();
    ~PromptWakeups();
    PromptWakeups(const PromptWakeups &) = delete;
    PromptWakeups &operator=(const PromptWakeups &) = delete;

    // The calling thread's timer slack in nanoseconds, or -1 where there is none to read.
    static qint64 timer_slack_ns();

private:
    [[maybe_unused]] qint64 previous_slack_ns = -1;  // used on Linux only
};

} // namespace Clock

#endif // CLOCK_H
