#ifndef LOGCAPTURE_H
#define LOGCAPTURE_H

// Collects every Qt message emitted while it lives (test helper).
//
//   LogCapture log;
//   ... code under test ...
//   QVERIFY(log.contains("HID初始化失败!!!"));

#include <QString>
#include <QStringList>
#include <QtGlobal>

class LogCapture
{
public:
    LogCapture()
    {
        current() = this;
        previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous);
        current() = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const QStringList &messages() const { return lines; }
    void clear() { lines.clear(); }

    // True when some message contains the text.
    bool contains(const QString &text) const { return index_of(text) >= 0; }
    // Index of the first message at or after `from` containing the text, or -1.
    int index_of(const QString &text, int from = 0) const
    {
        for (int i = from; i < lines.size(); ++i)
            if (lines.at(i).contains(text))
                return i;
        return -1;
    }
    int count(const QString &text) const
    {
        int n = 0;
        for (const QString &line : lines)
            n += line.contains(text) ? 1 : 0;
        return n;
    }

private:
    static LogCapture *&current()
    {
        static LogCapture *instance = nullptr;
        return instance;
    }
    static void handler(QtMsgType, const QMessageLogContext &, const QString &msg)
    {
        if (current())
            current()->lines.append(msg);
    }

    QStringList lines;
    QtMessageHandler previous = nullptr;
};

#endif // LOGCAPTURE_H
