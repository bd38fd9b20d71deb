#ifndef FIFOWATCH_H
#define FIFOWATCH_H

// A FIFO that tells whether anyone ever waited to read it (test helper).
//
// Opening a FIFO for reading blocks until a writer comes. The watch makes the
// FIFO and, from a thread of its own, tries every few milliseconds to open it
// for writing without blocking; that succeeds only while a reader waits in its
// open. It then lets that reader go (it reads an empty stream) and notes it,
// so a test of code that must never open the FIFO fails instead of hanging.
//
//   FifoWatch fifo(folder + "/V1.0.0.4_app.bin");
//   ... code under test ...
//   QVERIFY(!fifo.reader_blocked());

#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class FifoWatch
{
public:
    explicit FifoWatch(const QString &path) : name(QFile::encodeName(path))
    {
        made = ::mkfifo(name.constData(), 0600) == 0;
        if (made)
            watcher = std::thread([this] { watch(); });
    }
    ~FifoWatch()
    {
        stop = true;
        if (watcher.joinable())
            watcher.join();
    }
    FifoWatch(const FifoWatch &) = delete;
    FifoWatch &operator=(const FifoWatch &) = delete;

    bool created() const { return made; }
    bool reader_blocked() const { return blocked; }

private:
    void watch()
    {
        while (!stop) {
            const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                blocked = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    QByteArray name;
    bool made = false;
    std::atomic<bool> stop {false};
    std::atomic<bool> blocked {false};
    std::thread watcher;
};

#endif // FIFOWATCH_H
