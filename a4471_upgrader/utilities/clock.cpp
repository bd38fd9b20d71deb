#include "clock.h"

#include <QAtomicPointer>
#include <chrono>
#include <thread>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <mmsystem.h>  // timeBeginPeriod, timeEndPeriod (winmm)
#endif

namespace {

class SteadySource : public Clock::Source
{
public:
    qint64 now_us() override
    {
        using namespace std::chrono;
        return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    }
    void sleep_us(qint64 us) override
    {
        if (us > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
};

SteadySource steady_source;
QAtomicPointer<Clock::Source> current_source(&steady_source);

} // namespace

namespace Clock {

qint64 now_us() { return current_source.loadAcquire()->now_us(); }
qint64 now_ms() { return now_us() / 1000; }
void sleep_us(qint64 us) { current_source.loadAcquire()->sleep_us(us); }

void set_source(Source *source)
{
    current_source.storeRelease(source ? source : &steady_source);
}

Source *source() { return current_source.loadAcquire(); }

FineResolution::FineResolution()
{
#ifdef Q_OS_WIN
    granted = timeBeginPeriod(1) == TIMERR_NOERROR;
#endif
}

FineResolution::~FineResolution()
{
#ifdef Q_OS_WIN
    // Every granted request is ended with the same period.
    if (granted)
        timeEndPeriod(1);
#endif
}

} // namespace Clock
