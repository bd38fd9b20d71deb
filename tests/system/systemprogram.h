#ifndef SYSTEMPROGRAM_H
#define SYSTEMPROGRAM_H

// The real program, a4471_upgrader, started under the umockdev test bed (see
// rx_testbed.h) in a folder of its own, and the version lines of its log.

#include "programfolder.h"
#include "rx_testbed.h"

#include <QProcess>
#include <QString>
#include <QTextCodec>

namespace systest {

// The folder the program starts in (see programfolder.h).
class StartFolder : public ProgramFolder
{
public:
    StartFolder() : ProgramFolder(QStringLiteral(A4471_SAMPLE_INI_DIR)) {}
    QString log() const { return QString::fromUtf8(read(QStringLiteral("debuglog.log"))); }
    // Standard output, written in GBK.
    QString console() const { return QTextCodec::codecForName("GBK")->toUnicode(read(QStringLiteral("stdout.txt"))); }
};

// The program under the test bed, on the offscreen platform, ended on every
// way out of the test.
class Program
{
public:
    ~Program() { stop(); }
    void start(const StartFolder &folder, const sysrx::Testbed &bed)
    {
        QProcessEnvironment env = folder.environment();
        // The preload library first, once (a test that runs under it already has it).
        const QString preload = sysrx::Testbed::preload_library();
        const QString present = env.value(QStringLiteral("LD_PRELOAD"));
        if (!present.contains(preload))
            env.insert(QStringLiteral("LD_PRELOAD"), present.isEmpty() ? preload : preload + QLatin1Char(':') + present);
        env.insert(QStringLiteral("UMOCKDEV_DIR"), bed.root_dir());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(folder.root());
        process.setStandardOutputFile(folder.path(QStringLiteral("stdout.txt")));
        process.setStandardErrorFile(folder.path(QStringLiteral("stderr.txt")));
        process.start(QStringLiteral(A4471_UPGRADER_PATH), QStringList());
    }
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    QProcess process;
};

// The version lines of the log: the receiver's (reply 5e) and a transmitter's (0d).
inline QString version_line(const char *code, const char *hex4)
{
    return QStringLiteral("Cmd  \"%1\" Version =  \"%2\" \"%3\" \"%4\" \"%5\"")
        .arg(QLatin1String(code), QLatin1String(hex4, 2), QLatin1String(hex4 + 2, 2), QLatin1String(hex4 + 4, 2),
             QLatin1String(hex4 + 6, 2));
}
inline QString rx_line(const char *hex4) { return version_line("5e", hex4); }
inline QString tx_line(const char *hex4) { return version_line("0d", hex4); }

} // namespace systest

#endif // SYSTEMPROGRAM_H
