#ifndef REALWAIT_H
#define REALWAIT_H

// Waits on the machine's clock, processing events, for something another
// process or thread brings about (test helper).

#include <QElapsedTimer>
#include <QtTest>

#include <functional>

// True once `done` holds; false when it still does not after `ms`.
inline bool wait_for(const std::function<bool()> &done, int ms = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

#endif // REALWAIT_H
