#ifndef BENCHCOMMON_H
#define BENCHCOMMON_H

// Set-up shared by the upgrade benchmarks.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace bench {

// Sends the program's own log lines on standard output to /dev/null and
// returns a stream on the real standard output, for the figures.
inline FILE *figures_to_stdout_program_to_null()
{
    const int real_out = dup(1);
    FILE *results = fdopen(real_out, "w");
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    setvbuf(results, nullptr, _IOLBF, 0);
    return results;
}

// Writes an image of `size` bytes (never 0x00) to `path`.
inline bool write_image(const QString &path, int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(1 + (i * 7) % 251);
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == size;
}

// Copies the files of the folder `from` into `to` (made if need be), those
// whose names end in `suffix` only when one is given.
inline bool copy_files(const QString &from, const QString &to, const QString &suffix = QString())
{
    const QDir source(from);
    if (!QDir().mkpath(to))
        return false;
    for (const QString &name : source.entryList(QDir::Files))
        if (name.endsWith(suffix) && !QFile::copy(source.filePath(name), to + QLatin1Char('/') + name))
            return false;
    return true;
}

// A program's command line with Qt's "-platform offscreen" after it, as a
// QApplication takes it: the window is drawn with no display.
class OffscreenArguments
{
public:
    OffscreenArguments(int argc, char **argv) : pointers(argv, argv + argc)
    {
        pointers.push_back(platform_option);
        pointers.push_back(platform_name);
        count = int(pointers.size());
        pointers.push_back(nullptr);
    }
    int &argc() { return count; }
    char **argv() { return pointers.data(); }

private:
    char platform_option[10] = "-platform";
    char platform_name[10] = "offscreen";
    std::vector<char *> pointers;
    int count = 0;
};

} // namespace bench

#endif // BENCHCOMMON_H
