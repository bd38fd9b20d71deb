#ifndef PROGRAMFOLDER_H
#define PROGRAMFOLDER_H

// A temporary folder to start the program in (test helper): the files of a
// sample settings folder copied into ini/, a folder tmp/ of its own that
// the program is given as its temporary folder, and a folder run/ (owner-only)
// as the user's runtime folder, where a second start asks the window to come to
// the front: two copies started from two such folders are as two users' copies
// and never raise each other's window.
//
//   ProgramFolder folder(QStringLiteral(A4471_SAMPLE_INI_DIR));
//   QProcess p;
//   p.setWorkingDirectory(folder.root());
//   p.setProcessEnvironment(folder.environment());

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// Writes the sample settings file `samples`/4471_upgrader.ini to `ini_path`
// with its language switched to `language`. False when the sample cannot be
// read or does not choose language 0, or the copy cannot be written.
inline bool write_sample_settings(const QString &samples, const QString &ini_path, int language)
{
    QFile sample(samples + QStringLiteral("/4471_upgrader.ini"));
    if (!sample.open(QIODevice::ReadOnly))
        return false;
    QByteArray settings = sample.readAll();
    if (!settings.contains("\napp_language=0\n"))
        return false;
    settings.replace("\napp_language=0\n", "\napp_language=" + QByteArray::number(language) + "\n");
    QFile out(ini_path);
    return out.open(QIODevice::WriteOnly) && out.write(settings) == settings.size();
}

class ProgramFolder
{
public:
    explicit ProgramFolder(const QString &samples)
    {
        QDir(dir.path()).mkpath(QStringLiteral("ini"));
        QDir(dir.path()).mkpath(QStringLiteral("tmp"));
        QDir(dir.path()).mkpath(QStringLiteral("run"));
        QFile(path(QStringLiteral("run"))).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QDir from(samples);
        for (const QString &name : from.entryList(QDir::Files))
            QFile::copy(from.filePath(name), path(QStringLiteral("ini/") + name));
    }

    QString root() const { return dir.path(); }
    QString path(const QString &name) const { return dir.filePath(name); }
    QByteArray read(const QString &name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The environment of this machine with tmp/ as the temporary folder and
    // run/ as the runtime folder. The program is ended by exit() or from
    // outside, with a live application: what it holds then is no leak to chase.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("run")));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        return env;
    }

private:
    QTemporaryDir dir;
};

#endif // PROGRAMFOLDER_H
