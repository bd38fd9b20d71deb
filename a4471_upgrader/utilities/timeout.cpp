#include "timeout.h"

#include "clock.h"
#include "log.h"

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

void TimeOut::delay_until_us(qint64 deadline_us)
{
    // A thread woken from a sleep runs again up to a few hundred microseconds
    // late. So the sleeps stop short of the deadline and the last stretch is
    // spent processing events, which keeps a 1 ms wait close to 1 ms. A clock
    // that stood still over a pass (a virtual clock) only moves by sleeping:
    // then the rest is slept.
    const qint64 spin_us = 200;
    qint64 last = -1;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        const qint64 now = Clock::now_us();
        const qint64 remaining = deadline_us - now;
        if (remaining <= 0)
            return;
        if (remaining > spin_us)
            Clock::sleep_us(qMin<qint64>(remaining - spin_us, 1000));
        else if (now == last)
            Clock::sleep_us(remaining);
        last = now;
    }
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
