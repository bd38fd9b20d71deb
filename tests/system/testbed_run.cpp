// a4471_testbed_run: runs one program under the receiver on umockdev, in the
// current folder, and ends with its exit code. Its standard output and error
// are the program's. For the checks of an installed or unpacked copy of the
// command-line program (scripts/check-package.sh), which is not one of this
// build's targets:
//
//   a4471_testbed_run /path/to/a4471_upgrader_cli --json versions
//
// The receiver is the test bed's default one (USB 10d6:b011 in port 1-4,
// serial number 0123456789) with versions that no other test bed uses:
// TX1 V1.0.0.1, TX2 V1.0.0.2, RX V1.0.0.5, so that a program that prints
// them has read them through the test bed.

#include "rx_testbed.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: a4471_testbed_run <program> [arguments...]\n");
        return 64;
    }
    sysrx::Config config;
    config.tx1.version = {1, 0, 0, 1};
    config.tx2.version = {1, 0, 0, 2};
    config.rx_version = {1, 0, 0, 5};
    sysrx::Testbed bed(config);
    if (!bed.ok()) {
        std::fprintf(stderr, "a4471_testbed_run: no test bed: %s\n", qPrintable(bed.error()));
        return 70;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString preload = sysrx::Testbed::preload_library();
    const QString present = env.value(QStringLiteral("LD_PRELOAD"));
    env.insert(QStringLiteral("LD_PRELOAD"), present.isEmpty() ? preload : preload + QLatin1Char(':') + present);
    env.insert(QStringLiteral("UMOCKDEV_DIR"), bed.root_dir());
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(arguments.at(1), arguments.mid(2));
    if (!program.waitForStarted(10000)) {
        std::fprintf(stderr, "a4471_testbed_run: %s: %s\n", qPrintable(arguments.at(1)),
                     qPrintable(program.errorString()));
        return 70;
    }
    if (!program.waitForFinished(120000)) {
        std::fprintf(stderr, "a4471_testbed_run: %s did not end within 120 s\n", qPrintable(arguments.at(1)));
        program.kill();
        program.waitForFinished(5000);
        return 70;
    }
    if (program.exitStatus() != QProcess::NormalExit) {
        std::fprintf(stderr, "a4471_testbed_run: %s crashed\n", qPrintable(arguments.at(1)));
        return 70;
    }
    return program.exitCode();
}
