// Child process of the command-line tests: the command line over the
// emulated receiver on the real clock, as a program of its own, so that a
// test can send it signals and read its log file whole.
//
//   cli_child <receiver> <lock file> <arguments of the command line...>
//
// <receiver>: "silent" (no device answers a version query), or "receiver"
// (the receiver takes the firmware file of ini/ and reports V1.0.0.4 after
// its restart; the transmitters already have V1.0.0.4).

#include "cli/commandline.h"
#include "emu_receiver.h"
#include "utilities/firmwarefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3)
        return 99;
    emu::Receiver &rx = emu::receiver();
    rx.reset();
    emu::Config &c = rx.config();
    c.io_cost_us = 0;
    if (args.at(1) == QLatin1String("silent")) {
        c.rx.version_reply.silent = true;
        c.tx1.version_reply.silent = true;
        c.tx2.version_reply.silent = true;
    } else {
        const QString name = find_firmware(QDir::currentPath() + QStringLiteral("/ini")).name;
        c.tx1.version = {1, 0, 0, 4};
        c.tx2.version = {1, 0, 0, 4};
        c.rx.upgrade.expected_size = QFileInfo(QStringLiteral("ini/") + name).size();
        c.rx.upgrade.verdict_delay_us = 20000;
        c.rx.upgrade.version_after_restart = emu::Version{1, 0, 0, 4};
    }

    QFile out;
    QFile err;
    out.open(fileno(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
    err.open(fileno(stderr), QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
    CommandLine command_line(&out, &err);
    command_line.set_lock_name(args.at(2));
    return command_line.run(QStringList{args.at(0)} + args.mid(3));
}
