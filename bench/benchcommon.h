#ifndef BENCHCOMMON_H
#define BENCHCOMMON_H

// Set-up shared by the upgrade benchmarks.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>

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

} // namespace bench

#endif // BENCHCOMMON_H
