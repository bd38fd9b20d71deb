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

inline QString stamp_now()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss:zzz"));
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
