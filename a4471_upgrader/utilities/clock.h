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

#endif // CLOCK_H
