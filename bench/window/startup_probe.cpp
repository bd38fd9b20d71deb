// Linked into the start-up benchmark's two programs (ours and a minimal Qt
// main window): when the application object is made, it starts watching for
// the first main window. At its first show and at the end of its first frame
// (the window system's first expose, which paints the whole window) it notes
// the monotonic time, the process's CPU time and its peak memory, writes them
// as one line to descriptor 3 (the benchmark's pipe) and ends the process at
// once, so that nothing after the first frame is counted.

#include <QCoreApplication>
#include <QEvent>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <cstdio>
#include <ctime>

#include <sys/resource.h>
#include <unistd.h>

namespace {

long long now_ns(clockid_t clock)
{
    timespec t {};
    clock_gettime(clock, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

class FirstFrameProbe : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && show_ns == 0) {
            if (auto *window = qobject_cast<QMainWindow *>(watched)) {
                if (window->isWindow()) {
                    main_window = window;
                    show_ns = now_ns(CLOCK_MONOTONIC);
                    show_cpu_ns = now_ns(CLOCK_PROCESS_CPUTIME_ID);
                }
            }
        } else if (event->type() == QEvent::Expose && show_ns != 0 && !in_expose) {
            if (main_window && watched == main_window->windowHandle()) {
                in_expose = true;
                QCoreApplication::sendEvent(watched, event);
                in_expose = false;
                report();
                return true;
            }
        }
        return false;
    }

private:
    void report()
    {
        const long long frame_ns = now_ns(CLOCK_MONOTONIC);
        const long long frame_cpu_ns = now_ns(CLOCK_PROCESS_CPUTIME_ID);
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        char line[200];
        const int n = std::snprintf(line, sizeof line, "%lld %lld %lld %lld %ld\n", show_ns, frame_ns, show_cpu_ns,
                                    frame_cpu_ns, static_cast<long>(usage.ru_maxrss));
        if (n > 0 && write(3, line, static_cast<size_t>(n)) != n)
            _exit(3);
        _exit(0);
    }

    QPointer<QMainWindow> main_window;
    long long show_ns = 0;
    long long show_cpu_ns = 0;
    bool in_expose = false;
};

void install_probe()
{
    auto *app = QCoreApplication::instance();
    app->installEventFilter(new FirstFrameProbe(app));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(install_probe)
