#ifndef TIMEOUT_H
#define TIMEOUT_H

#include <QObject>

// A polled deadline, armed in milliseconds or seconds, and a wait that keeps
// the calling thread's events flowing. All times come from the monotonic
// clock (clock.h), so a deadline is never moved by a change of the wall clock
// or by midnight.
class TimeOut : public QObject
{
    Q_OBJECT
public:
    explicit TimeOut(QObject *parent = nullptr);

    bool set_time_out_msec(quint32 msec);
    bool set_time_out_sec(quint32 sec);

    bool is_time_out();
    bool is_time_out_msec();
    bool is_time_out_sec();

    // Returns no earlier than msec milliseconds after the call, processing the
    // thread's events at least every millisecond meanwhile; 0 returns at once.
    static void delay_msec(qint32 msec);
    // Returns no earlier than the moment the clock (Clock::now_us) reaches
    // deadline_us, processing the thread's events at least every millisecond
    // meanwhile. A deadline already passed returns after one pass over the
    // events, so that a loop paced with it keeps the window live however late
    // it runs. On the machine's clock it returns within microseconds of the
    // deadline, spinning only the last stretch its thread's recent wake-ups
    // call for (WakeMargin).
    static void delay_until_us(qint64 deadline_us);
    // That stretch, as the calling thread's waits have learned it so far.
    static qint64 spin_margin_us();

    qint32 get_elapsed_msec();
    qint32 get_elapsed_sec();
    qint32 get_elapsed_min();

private:
    qint64 start_time;  // monotonic milliseconds of the last arming (or construction)
    quint32 time_out_msec = 0;
    quint32 time_out_sec = 0;
    qint32 time_out_mode = 2;  // 0 = milliseconds, 1 = seconds, 2 = not armed
};

#endif // TIMEOUT_H
