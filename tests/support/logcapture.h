#ifndef LOGCAPTURE_H
#define LOGCAPTURE_H

// Collects every Qt message emitted while it lives (test helper), and reads
// the program's log statements out of them.
//
//   LogCapture log;
//   ... code under test ...
//   QVERIFY(log.contains("HID初始化失败!!!"));
//   QCOMPARE(log.statements("on_btn_dev_refresh_clicked"), QStringList{"HID初始化成功!!!"});
//
// A hook sees every message as it is logged, after it was recorded: it can
// note the state of the code under test at that moment, or make logging cost
// time on the virtual clock.
//
// One capture is active at a time: the latest one takes every message until
// it goes, then the one before it takes them again. Messages are not handed
// on to the handler installed before. Messages may come from any thread;
// what the capture returns is a copy taken at the time of the call.
//
// A log statement is two messages: an empty one, then
//   [ <file> : <line> : <function> "yyyy/MM/dd hh:mm:ss:zzz" ] \n<text>

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

// One log statement split into its header and its own text.
struct LogStatement
{
    QString file;
    int line = 0;
    QString function;
    QString time;
    QString text;
};

class LogCapture
{
public:
    using Hook = std::function<void(const QString &message)>;

    explicit LogCapture(Hook hook = Hook()) : hook(std::move(hook))
    {
        outer = current();
        current() = this;
        previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous);
        current() = outer;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Called for every message from now on (an empty hook: none).
    void set_hook(Hook h) { hook = std::move(h); }

    // Every message so far, in order.
    QStringList messages() const
    {
        QMutexLocker locker(&mutex());
        return lines;
    }
    void clear()
    {
        QMutexLocker locker(&mutex());
        lines.clear();
    }

    // True when some message contains the text.
    bool contains(const QString &text) const { return index_of(text) >= 0; }
    // Index of the first message at or after `from` containing the text, or -1.
    int index_of(const QString &text, int from = 0) const
    {
        const QStringList seen = messages();
        for (int i = from; i < seen.size(); ++i)
            if (seen.at(i).contains(text))
                return i;
        return -1;
    }
    int count(const QString &text) const
    {
        int n = 0;
        for (const QString &line : messages())
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    // Messages equal to `text` exactly.
    int exact(const QString &text) const { return messages().count(text); }

    // ---- log statements ----

    // Parses the second message of a statement (the one after the empty message).
    static bool parse_statement(const QString &message, LogStatement *out)
    {
        static const QRegularExpression re(
            QStringLiteral("^\\[ (\\S+) : (\\d+) : (\\S+) \"(\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3})\" \\] \\n(.*)$"),
            QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch m = re.match(message);
        if (!m.hasMatch())
            return false;
        out->file = m.captured(1);
        out->line = m.captured(2).toInt();
        out->function = m.captured(3);
        out->time = m.captured(4);
        out->text = m.captured(5);
        return true;
    }
    // Parses a statement's message as the log file holds it: every line feed
    // of the message written as "\r\n\t". A bare line feed does not parse.
    static bool parse_file_statement(const QString &line, LogStatement *out)
    {
        QString message = line;
        message.replace(QLatin1String("\r\n\t"), QLatin1String("\n"));
        if (message.count(QLatin1Char('\n')) != line.count(QLatin1String("\r\n\t")))
            return false;
        return parse_statement(message, out);
    }

    // The statement whose header is message `index`: an empty message must
    // come right before it.
    bool statement_at(int index, LogStatement *out) const
    {
        const QStringList seen = messages();
        return index >= 1 && index < seen.size() && seen.at(index - 1).isEmpty() &&
               parse_statement(seen.at(index), out);
    }
    // Every statement, in order.
    QList<LogStatement> all_parsed() const
    {
        QList<LogStatement> out;
        const int size = messages().size();
        for (int i = 1; i < size; ++i) {
            LogStatement s;
            if (statement_at(i, &s))
                out << s;
        }
        return out;
    }
    // Texts of the statements written by `function`, in order.
    QStringList statements(const QString &function) const
    {
        QStringList out;
        for (const LogStatement &s : all_parsed())
            if (s.function == function)
                out << s.text;
        return out;
    }
    // Every statement, as "function|text".
    QStringList all_statements() const
    {
        QStringList out;
        for (const LogStatement &s : all_parsed())
            out << s.function + QLatin1Char('|') + s.text;
        return out;
    }
    // The messages that are neither statements, their empty lead-ins, nor the
    // HID link's own trace of its reports.
    QStringList plain() const
    {
        QStringList out;
        for (const QString &m : messages()) {
            LogStatement s;
            if (m.isEmpty() || parse_statement(m, &s) || m.startsWith(QLatin1String("addr1 =")) ||
                m.startsWith(QLatin1String("hid_usb_write ok")))
                continue;
            out << m;
        }
        return out;
    }

private:
    static LogCapture *&current()
    {
        static LogCapture *instance = nullptr;
        return instance;
    }
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static void handler(QtMsgType, const QMessageLogContext &, const QString &msg)
    {
        LogCapture *self = current();
        if (!self)
            return;
        {
            QMutexLocker locker(&mutex());
            self->lines.append(msg);
        }
        if (self->hook)
            self->hook(msg);
    }

    QStringList lines;
    Hook hook;
    LogCapture *outer = nullptr;
    QtMessageHandler previous = nullptr;
};

#endif // LOGCAPTURE_H
