// Child process for the logging tests: installs the program's message handler
// and writes the messages of one scenario, named by the first argument.

#include "loghandler.h"
#include "utilities/log.h"
#include "utilities/timeout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTextCodec>

#include <cstdlib>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

void log_at_exit()
{
    qDebug() << "late";
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    install_log_handler();
    const QString scenario = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();

    if (scenario == QLatin1String("messages")) {
        qDebug();
        qWarning("a\nb");
        qDebug() << "console: [" << QByteArray("\x01\x02", 2);
        qDebug() << "line1\r\nline2\r\n" << LOG_BANNER_MARKER;
        qDebug() << "x\r\ny";
        qDebug().noquote() << (QStringLiteral("ab") + QChar(0) + QStringLiteral("cd"));
        qDebug().noquote() << QStringLiteral("设备未连接");
        qCritical("c");
        LOG_STMT() << "hello" << Qt::endl << "world" << 7 << QStringLiteral("q");
        TimeOut().set_time_out_msec(0);
        return 0;
    }
    if (scenario == QLatin1String("second")) {
        qDebug() << "second run";
        return 0;
    }
    if (scenario == QLatin1String("retry")) {
        // The test made "debuglog.log" a folder: the file cannot be opened yet.
        qDebug() << "lost";
        QDir().rmdir(QStringLiteral("debuglog.log"));
        qDebug() << "kept";
        return 0;
    }
    if (scenario == QLatin1String("codec")) {
        // Whatever the locale codec was, the handler puts UTF-8 back at every message.
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
        qDebug().noquote() << QStringLiteral("设备");
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
        qDebug() << "again";
        qDebug() << QTextCodec::codecForLocale()->name();
        return 0;
    }
    if (scenario == QLatin1String("late")) {
        // Runs after the log file was closed at exit.
        std::atexit(log_at_exit);
        qDebug() << "early";
        return 0;
    }
    if (scenario == QLatin1String("three")) {
        qDebug() << "one";
        qDebug() << "two";
        qDebug() << "three";
        return 0;
    }
#ifdef Q_OS_UNIX
    if (scenario == QLatin1String("full") && argc > 3) {
        // A disk that fills: the file may grow by argv[2] bytes while ten
        // lines of ten bytes are logged; then, when argv[3] is not negative,
        // by that many bytes for one more line; then without limit again.
        const qint64 first_room = QByteArray(argv[2]).toLongLong();
        const qint64 second_room = QByteArray(argv[3]).toLongLong();
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit saved;
        if (getrlimit(RLIMIT_FSIZE, &saved) != 0)
            return 3;
        const auto allow = [&saved](qint64 room) {
            struct rlimit low = saved;
            low.rlim_cur = rlim_t(QFileInfo(QStringLiteral("debuglog.log")).size() + room);
            return setrlimit(RLIMIT_FSIZE, &low) == 0;
        };
        qDebug() << "start";
        if (!allow(first_room))
            return 3;
        for (int i = 0; i < 10; ++i)
            qDebug().noquote() << QStringLiteral("full %1").arg(i, 4, 10, QLatin1Char('0'));
        if (second_room >= 0) {
            if (!allow(second_room))
                return 3;
            qDebug() << "middle";
        }
        if (setrlimit(RLIMIT_FSIZE, &saved) != 0)
            return 3;
        qDebug() << "after 1";
        qDebug() << "after 2";
        return 0;
    }
#endif
    if (scenario == QLatin1String("fatal")) {
        qDebug() << "before";
        qFatal("boom");
        return 0;
    }
    return 2;
}
