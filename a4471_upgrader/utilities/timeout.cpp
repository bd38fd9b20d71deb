#include "timeout.h"

#include "clock.h"
#include "log.h"
#include "wakemargin.h"

#include <QCoreApplication>

TimeOut::TimeOut(QObject *parent) : QObject(parent), start_time(Clock::now_ms()) {}

bool TimeOut::set_time_out_msec(quint32 msec)
{
    if (msec == 0) {
        LOG_AT() << "TimeOut::set_time_out_msec(): timeout set is invalid, wrong data is " << msec;
        return false;
    }
    start_time = Clock::now_ms();
    time_out_msec = msec;
    time_out_mode = 0;
    return true;
}

bool TimeOut::set_time_out_sec(quint32 sec)
{
    if (sec == 0) {
        LOG_AT() << "TimeOut::set_time_out_sec(): timeout set is invalid, wrong data is " << sec;
        return false;
    }
    start_time = Clock::now_ms();
    time_out_sec = sec;
    time_out_mode = 1;
    return true;
}

bool TimeOut::is_time_out()
{
    switch (time_out_mode) {
    case 0:
        return is_time_out_msec();
    case 1:
        return is_time_out_sec();
    default:
        return true;
    }
}

bool TimeOut::is_time_out_msec()
{
    return Clock::now_ms() >= start_time + qint64(time_out_msec);
}

bool TimeOut::is_time_out_sec()
{
    return Clock::now_ms() >= start_time + qint64(time_out_sec) * 1000;
}

void TimeOut::delay_msec(qint32 msec)
{
    if (msec <= 0)
        return;
    delay_until_us(Clock::now_us() + qint64(msec) * 1000);
}

namespace {

// Each thread learns its own wake-ups: a pacing thread's are not another's.
WakeMargin &wake_margin()
{
    thread_local WakeMargin margin;
    return margin;
}

} // namespace

void TimeOut::delay_until_us(qint64 deadline_us)
{
    // Sleeps of at most 1 ms keep the events flowing. On the machine's clock
    // the sleeps stop the learned margin short of the deadline, and the rest
    // is spun on the clock alone: a thread woken from a sleep runs again
    // somewhat late, and a spin does not. Events are processed only while
    // more than the margin is left, so that one handled at the last moment
    // (a paint takes hundreds of microseconds) cannot make the deadline late.
    // A clock that moves only when slept on (a test's) is slept to the
    // deadline, processing events at every step.
    Clock::Source *const clock = Clock::source();
    const bool runs = clock->runs_by_itself();
    WakeMargin &margin = wake_margin();
    for (;;) {
        qint64 now = clock->now_us();
        if (!runs || deadline_us - now > margin.margin_us()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            now = clock->now_us();
        }
        const qint64 remaining = deadline_us - now;
        if (remaining <= 0)
            return;
        if (!runs) {
            clock->sleep_us(qMin<qint64>(remaining, 1000));
            continue;
        }
        if (remaining > margin.margin_us()) {
            const qint64 asked = qMin<qint64>(remaining - margin.margin_us(), 1000);
            clock->sleep_us(asked);
            margin.note_sleep(asked, clock->now_us() - now);
        }
    }
}

qint64 TimeOut::spin_margin_us()
{
    return wake_margin().margin_us();
}

qint32 TimeOut::get_elapsed_msec()
{
    return qint32(Clock::now_ms() - start_time);
}

qint32 TimeOut::get_elapsed_sec()
{
    return qint32(Clock::now_ms() / 1000 - start_time / 1000);
}

qint32 TimeOut::get_elapsed_min()
{
    return get_elapsed_sec() / 60;
}
