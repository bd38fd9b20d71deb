// Measures the station (a4471_upgrader_cli station) over 1, 2, 4 and 8
// emulated sets at once, on the real clock with the real pauses: every set
// is a whole job (TX1, 30 s, TX2, 60 s, RX, the check), each in a process of
// its own, as on a production line. For each batch: the wall time from the
// station's start to the last set's end, that time against one set's (the
// batch of 1), sets per hour, each transfer's first to last data report
// against its floor (1 ms a report for the receiver, 2 ms for a transmitter)
// and the CPU time of the station and all its jobs per wall second.
// Goals: 8 sets in <= 1.15 x the time of one; every transfer <= 1.05 x its
// floor; under 1 core in all.
//
// This machine, a virtual one, now and then stops a sleeping thread for
// milliseconds, whoever sleeps: a transfer that meets such a stall ends
// over its floor by what it lost. So a probe thread of this benchmark
// sleeps 1 ms at a time all along and notes each wake-up more than 0.3 ms
// late; each transfer is shown with the time the probe lost while it ran.
//
//   bench_station [counts]      counts: comma-separated, default 1,2,4,8

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>

namespace {

qint64 monotonic_us()
{
    // The clock the jobs stamp their reports with.
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Sleeps 1 ms at a time and keeps each wake-up later than 0.3 ms: its
// moment and how late it was.
class StallProbe
{
public:
    StallProbe()
        : thread([this] {
              prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
              while (!done.load()) {
                  const qint64 asked = monotonic_us() + 1000;
                  std::this_thread::sleep_for(std::chrono::microseconds(1000));
                  const qint64 now = monotonic_us();
                  if (now - asked > 300) {
                      const std::lock_guard<std::mutex> hold(lock);
                      stalls.push_back({now, now - asked});
                  }
              }
          })
    {
    }
    ~StallProbe()
    {
        done.store(true);
        thread.join();
    }
    // The time lost to late wake-ups that ended between `from` and `to`.
    qint64 lost_us(qint64 from_us, qint64 to_us)
    {
        const std::lock_guard<std::mutex> hold(lock);
        qint64 sum = 0;
        for (const Stall &s : stalls)
            if (s.at_us >= from_us && s.at_us - s.late_us <= to_us)
                sum += s.late_us;
        return sum;
    }

private:
    struct Stall
    {
        qint64 at_us;
        qint64 late_us;
    };
    std::atomic<bool> done{false};
    std::mutex lock;
    std::vector<Stall> stalls;
    std::thread thread;
};

double children_cpu_s()
{
    rusage r {};
    getrusage(RUSAGE_CHILDREN, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct Batch
{
    int sets = 0;
    int succeeded = 0;
    double wall_s = 0;
    double cpu_s = 0;
    double worst_ratio = 0;        // the slowest transfer against its floor
    double worst_p99_ms_over = 0;  // the largest p99 gap over its pause
    QStringList transfers;         // "EMU0001 TX1 1.004" ...
    QStringList spans;             // "EMU0001 0.3-112.0": each set's start and end, s after the station's start
    bool ok = false;
};

Batch run_batch(int sets, StallProbe &probe)
{
    Batch b;
    b.sets = sets;
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir(dir.path()).mkpath(QStringLiteral("ini")))
        return b;
    for (const char *name : {"4471_upgrader.ini", "V1.0.0.4_app.bin"})
        QFile::copy(QStringLiteral(A4471_SAMPLE_INI_DIR "/") + QLatin1String(name),
                    dir.filePath(QStringLiteral("ini/")) + QLatin1String(name));
    QFile count(dir.filePath(QStringLiteral("sets")));
    if (!count.open(QIODevice::WriteOnly) || count.write(QByteArray::number(sets)) <= 0)
        return b;
    count.close();

    QProcess station;
    station.setWorkingDirectory(dir.path());
    station.setProcessChannelMode(QProcess::SeparateChannels);
    station.setStandardErrorFile(QProcess::nullDevice());
    const double cpu_before = children_cpu_s();
    QElapsedTimer wall;
    wall.start();
    station.start(QStringLiteral(STATION_PROGRAM), {QStringLiteral("station"), QStringLiteral("--json")});
    if (!station.waitForStarted(10000))
        return b;
    QByteArray out;
    int ended = 0;
    QHash<QString, double> started;
    while (ended < sets && station.state() == QProcess::Running) {
        station.waitForReadyRead(1000);
        out += station.readAllStandardOutput();
        int at;
        while ((at = out.indexOf('\n')) >= 0) {
            const QJsonObject e = QJsonDocument::fromJson(out.left(at)).object();
            out.remove(0, at + 1);
            const QString name = e.value(QStringLiteral("event")).toString();
            const double t = double(wall.nsecsElapsed()) / 1e9;
            const QString serial = e.value(QStringLiteral("serial")).toString();
            if (name == QLatin1String("set-started"))
                started.insert(serial, t);
            if (name != QLatin1String("set"))
                continue;
            b.spans << QStringLiteral("%1 %2-%3").arg(serial).arg(started.value(serial), 0, 'f', 1).arg(t, 0, 'f', 1);
            ++ended;
            if (e.value(QStringLiteral("result")).toString() == QLatin1String("success"))
                ++b.succeeded;
        }
    }
    b.wall_s = double(wall.nsecsElapsed()) / 1e9;
    ::kill(pid_t(station.processId()), SIGINT);
    station.waitForFinished(30000);
    b.cpu_s = children_cpu_s() - cpu_before;

    for (int i = 1; i <= sets; ++i) {
        const QString serial = QStringLiteral("EMU%1").arg(i, 4, 10, QLatin1Char('0'));
        QFile f(dir.filePath(QStringLiteral("transfers-%1.txt").arg(serial)));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QList<QByteArray> p = line.split(' ');
            if (p.size() != 5)
                continue;
            const double pace_ms = p.at(0) == "RX" ? 1.0 : 2.0;
            const double reports = p.at(1).toDouble();
            const double ratio = (p.at(3).toDouble() - p.at(2).toDouble()) / 1000.0 / ((reports - 1) * pace_ms);
            b.worst_ratio = std::max(b.worst_ratio, ratio);
            b.worst_p99_ms_over = std::max(b.worst_p99_ms_over, p.at(4).toDouble() / 1000.0 / pace_ms);
            const qint64 lost = probe.lost_us(p.at(2).toLongLong(), p.at(3).toLongLong());
            b.transfers << QStringLiteral("%1 %2 %3").arg(serial, QString::fromLatin1(p.at(0))).arg(ratio, 0, 'f', 3)
                               + (lost > 0 ? QStringLiteral(" (stalls %1 ms)").arg(double(lost) / 1000.0, 0, 'f', 1)
                                           : QString());
        }
    }
    b.ok = ended == sets && b.succeeded == sets && b.transfers.size() == 3 * sets;
    return b;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QList<int> counts = {1, 2, 4, 8};
    if (argc > 1) {
        counts.clear();
        for (const QString &n : QString::fromLocal8Bit(argv[1]).split(QLatin1Char(',')))
            counts << qBound(1, n.toInt(), 8);
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("station over emulated sets, real clock, real pauses (TX1, 30 s, TX2, 60 s, RX, the check)\n"
                "goals: 8 sets <= 1.15 x one set's time; every transfer <= 1.05 x its floor; < 1 core in all\n");
    std::printf("%5s %9s %9s %10s %12s %12s %9s\n", "sets", "wall s", "x one", "sets/hour", "worst xfer", "p99/pause",
                "cpu/wall");
    double one = 0;
    bool all_ok = true;
    StallProbe probe;
    for (int sets : counts) {
        const Batch b = run_batch(sets, probe);
        if (sets == 1)
            one = b.wall_s;
        const double times_one = one > 0 ? b.wall_s / one : 0;
        const QByteArray x_one = one > 0 ? QByteArray::number(times_one, 'f', 3) : QByteArray("-");
        std::printf("%5d %9.1f %9s %10.1f %12.3f %12.3f %9.3f%s\n", sets, b.wall_s, x_one.constData(),
                    3600.0 * sets / b.wall_s, b.worst_ratio, b.worst_p99_ms_over, b.cpu_s / b.wall_s,
                    b.ok ? "" : "  [a set failed or its transfers are missing]");
        std::printf("      sets (s): %s\n", qPrintable(b.spans.join(QStringLiteral(", "))));
        std::printf("      transfers: %s\n", qPrintable(b.transfers.join(QStringLiteral(", "))));
        all_ok = all_ok && b.ok;
    }
    return all_ok ? 0 : 1;
}
