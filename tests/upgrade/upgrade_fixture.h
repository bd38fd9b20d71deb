#ifndef UPGRADE_FIXTURE_H
#define UPGRADE_FIXTURE_H

// Shared pieces of the upgrade tests: a virtual clock, a fresh emulated
// receiver, firmware images in a temporary folder and readers for what
// crossed the link. Log messages are captured with LogCapture.

#include "emu_receiver.h"
#include "jobresultname.h"
#include "process/upgraderunner.h"
#include "linkstate.h"
#include "logcapture.h"
#include "virtualclock.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace upgrade_test {

// Deterministic image bytes; never 0x00 so that zero fill is told apart.
inline QByteArray image_bytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(1 + (i * 7 + i / 251) % 255);
    return bytes;
}

// The data reports that carry `image`: header 0x55 and 63 bytes each, the last zero-filled.
inline QList<QByteArray> data_reports_for(const QByteArray &image)
{
    QList<QByteArray> reports;
    for (int at = 0; at < image.size(); at += 63) {
        QByteArray r(64, '\0');
        r[0] = char(0x55);
        const QByteArray chunk = image.mid(at, 63);
        r.replace(1, chunk.size(), chunk);
        reports << r;
    }
    return reports;
}

// The image as the device receives it: 63 bytes a report, the last zero-filled.
inline QByteArray padded_image(const QByteArray &image)
{
    QByteArray p = image;
    p.append(QByteArray((63 - image.size() % 63) % 63, '\0'));
    return p;
}

// How a reply line of the procedures reads: Cmd "cc" <label> "vv".
inline QString reply_line(int code, const char *label, int value)
{
    return QStringLiteral("Cmd  \"%1\" %2 \"%3\"")
        .arg(code, 2, 16, QLatin1Char('0'))
        .arg(QString::fromUtf8(label))
        .arg(value, 2, 16, QLatin1Char('0'));
}

// One procedure run seen on the link: which device it addressed ("TX1",
// "TX2", "RX", "?") and when it opened the receiver.
struct Session
{
    QString target;
    qint64 opened_us;
};

// Every procedure run of the link's history, in order.
inline QList<Session> sessions()
{
    QList<Session> out;
    const QList<emu::LogEntry> &log = emu::receiver().log();
    for (int i = 0; i < log.size(); ++i) {
        if (log.at(i).kind != emu::LogEntry::Event || log.at(i).note != QLatin1String("open"))
            continue;
        QString target = QStringLiteral("?");
        for (int j = i + 1; j < log.size(); ++j) {
            if (log.at(j).kind != emu::LogEntry::Written)
                continue;
            const QByteArray &b = log.at(j).bytes;
            if (b.startsWith(QByteArray::fromHex("556a00")))
                target = QStringLiteral("TX1");
            else if (b.startsWith(QByteArray::fromHex("556a01")))
                target = QStringLiteral("TX2");
            else if (b == emu::report({0x55, 0x55, 0x00}))
                target = QStringLiteral("RX");
            break;
        }
        out << Session{target, log.at(i).time_us};
    }
    return out;
}

// The devices the sessions addressed, as "TX1,TX2,RX".
inline QString targets_of(const QList<Session> &s)
{
    QStringList names;
    for (const Session &x : s)
        names << x.target;
    return names.join(QLatin1Char(','));
}

// A fresh receiver on a virtual clock, and a folder for images.
class Rig
{
public:
    Rig()
    {
        emu::receiver().reset();
        // A verdict comes a while after the image is complete, never inside
        // the pacing of the last data report.
        config().rx.upgrade.verdict_delay_us = 20000;
        config().tx1.upgrade.verdict_delay_us = 20000;
        config().tx2.upgrade.verdict_delay_us = 20000;
    }
    ~Rig() { emu::receiver().reset(); }

    emu::Receiver &rx() { return emu::receiver(); }
    emu::Config &config() { return emu::receiver().config(); }
    VirtualClock &clock() { return virtual_clock.clock(); }
    qint64 now_us() { return virtual_clock.clock().now_us(); }

    // Writes an image of `size` bytes and tells every device to expect that many.
    QString image(int size, const QString &name = QStringLiteral("V1.0.0.4_app.bin"))
    {
        contents = image_bytes(size);
        const QString path = folder.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(contents) != size)
            qFatal("cannot write the test image");
        f.close();
        config().rx.upgrade.expected_size = size;
        config().tx1.upgrade.expected_size = size;
        config().tx2.upgrade.expected_size = size;
        return path;
    }
    QString missing_path() const { return folder.filePath(QStringLiteral("V1.0.0.9_app.bin")); }
    QString folder_path() const { return folder.path(); }

    // Reports written, of the Written kind, with their times.
    QList<emu::LogEntry> writes() const { return emu::receiver().entries(emu::LogEntry::Written); }
    // Time of the first written report equal to `bytes` at or after index `from`, or -1.
    qint64 time_of_write(const QByteArray &bytes, int from = 0) const
    {
        const QList<emu::LogEntry> w = writes();
        for (int i = from; i < w.size(); ++i)
            if (w.at(i).bytes == bytes)
                return w.at(i).time_us;
        return -1;
    }
    int count_writes(const QByteArray &bytes) const { return emu::receiver().written().count(bytes); }
    qint64 first_event_time(const QString &note) const
    {
        const QList<emu::LogEntry> e = emu::receiver().events(note);
        return e.isEmpty() ? -1 : e.first().time_us;
    }
    qint64 last_event_time(const QString &note) const
    {
        const QList<emu::LogEntry> e = emu::receiver().events(note);
        return e.isEmpty() ? -1 : e.last().time_us;
    }

    QByteArray contents;

private:
    ScopedVirtualClock virtual_clock;
    QTemporaryDir folder;
};

} // namespace upgrade_test

#endif // UPGRADE_FIXTURE_H
