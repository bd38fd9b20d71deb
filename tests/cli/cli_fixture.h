#ifndef CLI_FIXTURE_H
#define CLI_FIXTURE_H

// The command line run in the test's own process: a temporary folder as the
// current directory (ini/ with the sample settings, a firmware file, the
// history file), a fresh emulated receiver on a virtual clock, a
// single-copy lock of the test's own, and standard output and error in
// buffers.

#include "cli/commandline.h"
#include "emu_receiver.h"
#include "logcapture.h"
#include "realwait.h"
#include "testaccess.h"
#include "utilities/configs.h"
#include "utilities/instancelock.h"
#include "virtualclock.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

namespace cli_test {

// Deterministic image bytes; never 0x00 so that zero fill is told apart.
inline QByteArray image_bytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(1 + (i * 7 + i / 251) % 255);
    return bytes;
}

inline bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whether a device received exactly `contents`: 63 bytes a report, the last
// report filled up with zeros.
inline bool received_exactly(const QByteArray &received, const QByteArray &contents)
{
    const int padded = (contents.size() + 62) / 63 * 63;
    return received.size() == padded && received.startsWith(contents)
           && received.mid(contents.size()).count('\0') == padded - contents.size();
}

// Standard output that takes nothing: a full disk, a reader gone.
class FullDevice : public QIODevice
{
public:
    FullDevice() { open(QIODevice::WriteOnly); }
    int attempts = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64) override
    {
        ++attempts;
        setErrorString(QStringLiteral("No space left on device"));
        return -1;
    }
};

// What one run printed and returned.
struct Run
{
    int code = -1;
    QByteArray out;
    QByteArray err;
    QStringList lines;            // standard output, line by line
    QList<QJsonObject> events;    // the lines that are JSON objects
    int non_json_lines = 0;       // lines that are not

    QList<QJsonObject> of(const QString &event) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &e : events)
            if (e.value(QStringLiteral("event")).toString() == event)
                found << e;
        return found;
    }
    QJsonObject last() const { return events.isEmpty() ? QJsonObject() : events.last(); }
    // The events' names, in order.
    QStringList names() const
    {
        QStringList out;
        for (const QJsonObject &e : events)
            out << e.value(QStringLiteral("event")).toString();
        return out;
    }
    // Writes dump() to standard error and returns false, for a failing check:
    // QVERIFY2(r.code == 0 || r.print(), "exit code").
    bool print() const
    {
        std::fputs(qPrintable(dump()), stderr);
        std::fputs("\n", stderr);
        return false;
    }
    // For failure messages: the start and the end of both outputs.
    QString dump() const
    {
        const auto cut = [](const QByteArray &b) {
            return b.size() <= 3000 ? b : b.left(1000) + "\n[...]\n" + b.right(2000);
        };
        return QString::fromUtf8(cut(out) + "\n--- stderr ---\n" + cut(err));
    }
};

class Rig
{
public:
    Rig() : previous_dir(QDir::currentPath())
    {
        emu::receiver().reset();
        // A verdict comes a while after the image is complete.
        config().rx.upgrade.verdict_delay_us = 20000;
        config().tx1.upgrade.verdict_delay_us = 20000;
        config().tx2.upgrade.verdict_delay_us = 20000;
        QDir(folder.path()).mkpath(QStringLiteral("ini"));
        QFile::copy(QStringLiteral(A4471_SAMPLE_INI_DIR "/4471_upgrader.ini"), path(QStringLiteral("ini/4471_upgrader.ini")));
        QDir::setCurrent(folder.path());
        delete TestAccess::replace_configs(nullptr);
        InstanceLock::release();
    }
    ~Rig()
    {
        emu::receiver().on_write = nullptr;
        emu::receiver().reset();
        InstanceLock::release();
        QDir::setCurrent(previous_dir);
        delete TestAccess::replace_configs(nullptr);
    }
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    emu::Receiver &rx() { return emu::receiver(); }
    emu::Config &config() { return emu::receiver().config(); }
    VirtualClock &clock() { return virtual_clock.clock(); }
    QString path(const QString &name) const { return QDir(folder.path()).filePath(name); }
    QString lock_path() const { return path(QStringLiteral("a4471.lock")); }

    // A firmware file of `size` bytes at `name` below the folder (ini/ by
    // default); every device expects that many bytes and reports the version
    // of the name after its restart.
    QString image(int size, const QString &name = QStringLiteral("ini/V1.0.0.4_app.bin"),
                  emu::Version after = {1, 0, 0, 4})
    {
        contents = image_bytes(size);
        const QString file = path(name);
        if (!write_file(file, contents))
            qFatal("cannot write the test image");
        for (emu::UpgradeScript *s : {&config().rx.upgrade, &config().tx1.upgrade, &config().tx2.upgrade}) {
            s->expected_size = size;
            s->version_after_restart = after;
        }
        return file;
    }

    // The settings with another interface language.
    void use_language(int language)
    {
        QByteArray ini = read_file(path(QStringLiteral("ini/4471_upgrader.ini")));
        ini.replace("app_language=0", "app_language=" + QByteArray::number(language));
        write_file(path(QStringLiteral("ini/4471_upgrader.ini")), ini);
        delete TestAccess::replace_configs(nullptr);
    }

    // Runs the command line with these arguments (the program's name first).
    Run run(const QStringList &arguments, bool terminal = false, bool output_fails = false)
    {
        QBuffer out;
        QBuffer err;
        FullDevice full;
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        CommandLine cli(output_fails ? static_cast<QIODevice *>(&full) : &out, &err);
        cli.set_lock_name(lock_path());
        cli.set_log_file(false);
        cli.set_terminal(terminal);
        Run r;
        r.code = cli.run(QStringList{QStringLiteral("a4471_upgrader_cli")} + arguments);
        r.out = out.data();
        r.err = err.data();
        for (const QByteArray &line : r.out.split('\n')) {
            if (line.isEmpty())
                continue;
            r.lines << QString::fromUtf8(line);
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
            if (error.error == QJsonParseError::NoError && doc.isObject())
                r.events << doc.object();
            else
                ++r.non_json_lines;
        }
        return r;
    }

    // The history file of the folder, line by line (header first).
    QStringList history() const
    {
        const QString text = QString::fromUtf8(read_file(path(QStringLiteral("upgrade_history.csv"))));
        QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (QString &l : lines)
            if (l.endsWith(QLatin1Char('\r')))
                l.chop(1);
        return lines;
    }

    QByteArray contents;
    LogCapture log;

private:
    QString previous_dir;
    QTemporaryDir folder;
    ScopedVirtualClock virtual_clock;
};

} // namespace cli_test

#endif // CLI_FIXTURE_H
