#ifndef LOG_H
#define LOG_H

// The three ways this program logs. Every message is a Qt debug message and
// goes through the process-wide message handler (loghandler.h).
//
//   LOG_STMT()  << "pieces";   empty message, then "[ file : line : function "time" ] \n" and the pieces
//   LOG_AT()    << "pieces";   file and line, then the pieces
//   LOG_PLAIN() << "pieces";   the pieces only
//   LOG_CONSOLE() << "pieces"; a statement header opened with "console: [", for standard output only
//
// A line feed inside a statement is written as `<< Qt::endl`.

#include <QDateTime>
#include <QDebug>
#include <QString>

// Any message containing this text goes to standard output and not to the log file.
#define LOG_CONSOLE_MARKER "console"
// Any message containing this text is written to the log file with its line ends untouched.
#define LOG_BANNER_MARKER "<<a4471-banner>>"

namespace logging {

// The local time now, "yyyy/MM/dd hh:mm:ss:zzz". Asking the system for the
// local time costs a look at its time zone file each time (a transfer logs
// two statements a millisecond): the text up to the seconds is made once a
// second, per thread, and the milliseconds are put after it.
inline QString stamp_now()
{
    thread_local qint64 second = -1;
    thread_local QString up_to_seconds;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    const qint64 this_second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (this_second != second) {
        second = this_second;
        up_to_seconds = QDateTime::fromMSecsSinceEpoch(this_second * 1000)
                            .toString(QStringLiteral("yyyy/MM/dd hh:mm:ss:"));
    }
    const int millis = int(ms - this_second * 1000);
    QString stamp = up_to_seconds;
    stamp += QLatin1Char(char('0' + millis / 100));
    stamp += QLatin1Char(char('0' + millis / 10 % 10));
    stamp += QLatin1Char(char('0' + millis % 10));
    return stamp;
}

inline QDebug statement(const char *file, int line, const char *function)
{
    qDebug();
    QDebug d = qDebug();
    d << "[" << file << ":" << line << ":" << function << stamp_now() << "]" << Qt::endl;
    return d;
}

inline QDebug console(const char *file, int line, const char *function)
{
    QDebug d = qDebug();
    d << Qt::endl << "console: [" << file << ":" << line << ":" << function << stamp_now() << "]" << Qt::endl;
    return d;
}

} // namespace logging

#define LOG_STMT() logging::statement(__FILE__, __LINE__, __FUNCTION__)
#define LOG_AT() (qDebug() << __FILE__ << __LINE__)
#define LOG_PLAIN() qDebug()
#define LOG_CONSOLE() logging::console(__FILE__, __LINE__, __FUNCTION__)

#endif // LOG_H
