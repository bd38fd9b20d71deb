// Child process for the logging tests: installs the program's message handler
// and writes the messages of one scenario, named by the first argument.

#include "loghandler.h"
#include "utilities/log.h"
#include "utilities/timeout.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QTextCodec>

#include <cstdlib>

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
    if (scenario == QLatin1String("fatal")) {
        qDebug() << "before";
        qFatal("boom");
        return 0;
    }
    return 2;
}
