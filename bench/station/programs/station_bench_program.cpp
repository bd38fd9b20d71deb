// The station's program for bench_station: the command line over as many
// emulated sets as the file `sets` of the current folder says (at most 8),
// each at the demo's pace on the real clock, the first set's for all, without
// the demo's flow-control pause in the middle of each image. The
// station it runs starts this program again for each set's job; a job writes,
// when it ends, the data reports of each transfer its set took to
// transfers-<serial>.txt: "<device> <reports> <first us> <last us> <p99 gap us>".

#include "cli/commandline.h"
#include "demo_receiver.h"
#include "devicewatch.h"
#include "emu_receiver.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <vector>

namespace {

struct Transfer
{
    QString device;
    std::vector<qint64> at_us;   // each data report's moment
};

// The transfers in a set's log: from "upgrade mode X" to "image complete".
std::vector<Transfer> transfers_of(const emu::Receiver &rx)
{
    std::vector<Transfer> out;
    bool receiving = false;
    for (const emu::LogEntry &e : rx.log()) {
        if (e.kind == emu::LogEntry::Event && e.note.startsWith(QLatin1String("upgrade mode "))) {
            receiving = true;
            out.push_back(Transfer{e.note.mid(13), {}});
            continue;
        }
        if (e.kind == emu::LogEntry::Event && e.note.startsWith(QLatin1String("image complete")))
            receiving = false;
        if (!receiving || e.kind != emu::LogEntry::Written || e.interface != 2)
            continue;
        // A transmitter's start command 0x41 01 comes before its data.
        if (out.back().at_us.empty() && e.bytes.startsWith(QByteArray::fromHex("554101")) && e.bytes.count('\0') == 61)
            continue;
        out.back().at_us.push_back(e.time_us);
    }
    return out;
}

void write_transfers()
{
    for (int i = 0; i < emu::receiver_count(); ++i) {
        emu::Receiver &rx = emu::receiver(i);
        const std::vector<Transfer> list = transfers_of(rx);
        if (list.empty())
            continue;
        QFile f(QStringLiteral("transfers-%1.txt").arg(rx.config().serial));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            continue;
        for (const Transfer &t : list) {
            if (t.at_us.size() < 2)
                continue;
            std::vector<qint64> gaps;
            for (size_t k = 1; k < t.at_us.size(); ++k)
                gaps.push_back(t.at_us[k] - t.at_us[k - 1]);
            std::sort(gaps.begin(), gaps.end());
            const qint64 p99 = gaps[size_t(0.99 * double(gaps.size() - 1))];
            f.write(QStringLiteral("%1 %2 %3 %4 %5\n")
                        .arg(t.device)
                        .arg(t.at_us.size())
                        .arg(t.at_us.front())
                        .arg(t.at_us.back())
                        .arg(p99)
                        .toUtf8());
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QFile sets(QStringLiteral("sets"));
    int count = 1;
    if (sets.open(QIODevice::ReadOnly))
        count = qBound(1, sets.readAll().trimmed().toInt(), 8);
    configure_demo_receivers(count, true);
    // No flow-control pause in the middle of an image: a transfer is then
    // the host's pace alone, against its floor.
    for (int i = 0; i < count; ++i)
        for (emu::UpgradeScript *s : {&emu::receiver(i).config().rx.upgrade, &emu::receiver(i).config().tx1.upgrade,
                                      &emu::receiver(i).config().tx2.upgrade})
            s->warnings.clear();
    DeviceWatch::set_default_source(DeviceWatch::Source::Poll);
    const int code = run_command_line(argc, argv);
    write_transfers();
    return code;
}
