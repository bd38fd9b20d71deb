// Child process of the station tests: the command line over four emulated
// sets on the real clock, as a program of its own. The station it runs
// starts this program again for each set's job, and the job sees the same
// four sets. Its locks are in the folder it runs in (./lock), so a test's
// station and jobs share them and no other program's.
//
//   station_child <arguments of the command line...>
//
// The sets (serial numbers EMU0001..EMU0004): transmitters already on
// V1.0.0.4, the receiver on V1.0.0.3 taking the firmware file of ini/ and
// coming back with V1.0.0.4, each at its own pace; EMU0003's receiver judges
// the image bad.

#include "cli/commandline.h"
#include "devicewatch.h"
#include "emu_receiver.h"
#include "utilities/firmwarefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString name = find_firmware(QDir::currentPath() + QStringLiteral("/ini")).name;
    const qint64 size = QFileInfo(QStringLiteral("ini/") + name).size();
    constexpr int kSets = 4;
    emu::set_receiver_count(kSets);
    for (int i = 0; i < kSets; ++i) {
        emu::Receiver &rx = emu::receiver(i);
        rx.reset();
        emu::Config &c = rx.config();
        c.io_cost_us = 0;
        c.restart_offline_us = 300000 + 100000 * i;
        c.tx1.version = {1, 0, 0, 4};
        c.tx2.version = {1, 0, 0, 4};
        c.rx.upgrade.enter_answers = {emu::Answer{1, 50000 + 20000 * i}};
        c.rx.upgrade.expected_size = size;
        c.rx.upgrade.verdict_delay_us = 20000;
        c.rx.upgrade.verdict = i == 2 ? 0 : 1;
        c.rx.upgrade.version_after_restart = emu::Version{1, 0, 0, 4};
    }
    DeviceWatch::set_default_source(DeviceWatch::Source::Poll);

    QFile out;
    QFile err;
    out.open(fileno(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
    err.open(fileno(stderr), QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
    CommandLine command_line(&out, &err);
    command_line.set_lock_name(QDir::current().filePath(QStringLiteral("lock")));
    return command_line.run(QCoreApplication::arguments());
}
