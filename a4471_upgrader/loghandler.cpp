#include "loghandler.h"

#include "utilities/log.h"

#include <QFile>
#include <QMutex>
#include <QTextCodec>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

namespace {

QMutex handler_lock;
// Created by the first message that reaches the file; destroyed at normal
// process exit (also exit(0)), which flushes and closes the file.
QFile *log_file = nullptr;
QTextStream *log_stream = nullptr;
// Set once the file is closed at exit. A message that still comes after that
// (from a late destructor) goes to standard output only: opening the file
// again would empty it.
bool log_closed = false;

void close_log_at_exit()
{
    handler_lock.lock();
    delete log_stream;
    log_stream = nullptr;
    delete log_file;
    log_file = nullptr;
    log_closed = true;
    handler_lock.unlock();
}

QString file_line(QtMsgType type, const QString &msg)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("%1").arg(msg);
    case QtWarningMsg:
        return QStringLiteral("Warning: %1").arg(msg);
    case QtCriticalMsg:
        return QStringLiteral("Critical: %1").arg(msg);
    case QtFatalMsg:
        return QStringLiteral("Fatal: %1").arg(msg);
    default:
        return QString();
    }
}

} // namespace

void log_message_handler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    handler_lock.lock();

    QTextCodec *utf8 = QTextCodec::codecForName("UTF-8");
    QTextCodec::setCodecForLocale(utf8);

    // Standard output sees the text up to its first NUL, in GBK.
    const QByteArray utf8_bytes = msg.toUtf8();
    const QString console_text = QString::fromUtf8(utf8_bytes.constData());
    QByteArray out = QTextCodec::codecForName("GBK")->fromUnicode(console_text);
    out.append('\n');
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);

    QString line = file_line(type, msg);
    if (type == QtFatalMsg)
        std::abort();

    if (log_closed) {
        handler_lock.unlock();
        return;
    }
    if (!log_file) {
        log_file = new QFile(QStringLiteral("debuglog.log"));
        std::atexit(close_log_at_exit);
    }
    if (!log_file->isOpen())
        log_file->open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!log_stream) {
        log_stream = new QTextStream(log_file);
        log_stream->setCodec(utf8);
    }

    if (!msg.contains(QLatin1String(LOG_CONSOLE_MARKER)) && log_file->isOpen()) {
        if (!msg.contains(QLatin1String(LOG_BANNER_MARKER)))
            line.replace(QLatin1Char('\n'), QLatin1String("\r\n\t"));
        *log_stream << line << Qt::endl;
    }

    handler_lock.unlock();
}

void install_log_handler()
{
    qInstallMessageHandler(log_message_handler);
}
