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
// CreateWaitableTimerExW is declared from Windows Vista on.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif
#include <windows.h>
#include <mmsystem.h>  // timeBeginPeriod, timeEndPeriod (winmm)
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
#endif

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {

#ifdef Q_OS_WIN
// A high-resolution waitable timer of one thread (Windows 10, version 1803
// and later): it wakes within tens of microseconds of its time, where a
// Sleep ends on the next tick of the timer resolution (1 ms at best). Older
// systems refuse the flag; then sleep() says so and the caller sleeps as before.
class ThreadTimer
{
public:
    ThreadTimer()
        : handle(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS))
    {
    }
    ~ThreadTimer()
    {
        if (handle)
            CloseHandle(handle);
    }
    ThreadTimer(const ThreadTimer &) = delete;
    ThreadTimer &operator=(const ThreadTimer &) = delete;

    bool sleep(qint64 us)
    {
        if (!handle)
            return false;
        LARGE_INTEGER due;
        due.QuadPart = -us * 10;  // relative, in units of 100 ns
        if (!SetWaitableTimer(handle, &due, 0, nullptr, nullptr, FALSE))
            return false;
        return WaitForSingleObject(handle, INFINITE) == WAIT_OBJECT_0;
    }

private:
    HANDLE handle;
};
#endif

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
        if (us <= 0)
            return;
#ifdef Q_OS_WIN
        thread_local ThreadTimer timer;
        if (timer.sleep(us))
            return;
#endif
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
    bool runs_by_itself() const override { return true; }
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

PromptWakeups::PromptWakeups()
{
#ifdef Q_OS_LINUX
    previous_slack_ns = timer_slack_ns();
    // 0 would mean "the default slack": 1 ns is the least there is.
    if (previous_slack_ns > 1)
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

PromptWakeups::~PromptWakeups()
{
#ifdef Q_OS_LINUX
    if (previous_slack_ns > 1)
        prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous_slack_ns), 0UL, 0UL, 0UL);
#endif
}

qint64 PromptWakeups::timer_slack_ns()
{
#ifdef Q_OS_LINUX
    const int slack = prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
    return slack < 0 ? -1 : qint64(slack);
#else
    return -1;
#endif
}

} // namespace Clock
