/*
 * Picks a firmware image from a folder, loads it with a size cap and puts version texts in order.
 * The search accepts a .bin file only if its name begins with a valid version, and the comparison
 * later splits such texts into four numbers. Both rest on version_part, so a version accepted by
 * the search is also one that compares by number.
 */
#include "firmwarefile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

FirmwareSearch find_firmware(const QString &folder)
{
    FirmwareSearch search;
    for (const QFileInfo &entry : QDir(folder).entryInfoList()) {
        const QString name = entry.fileName();
        if (search.name.isEmpty() && !entry.isDir() && name.endsWith(QLatin1String(".bin"), Qt::CaseInsensitive)) {
            const QString version = firmware_version_of(name);
            if (!version.isEmpty()) {
                search.name = name;
                search.version = version;
                continue;
            }
        }
        // Reached by every entry not chosen, so a second valid image, a directory or a name such
        // as "V1.0.0.3.bin.bak" is listed as skipped.
        if (name.contains(QLatin1String(".bin"), Qt::CaseInsensitive))
            search.skipped << name;
    }
    return search;
}

namespace {

// One part of a version: decimal digits (leading zeros allowed) worth at most
// 65535; -1 when it is not one.
int version_part(const QStringRef &text)
{
    int i = 0;
    // Stops before the last character so that "000" leaves "0" and not nothing. Dropping the zeros
    // first lets "0000123" pass the five-digit limit, which in turn keeps value far from
    // overflowing.
    while (i < text.size() - 1 && text.at(i) == QLatin1Char('0'))
        ++i;
    const QStringRef digits = text.mid(i);
    if (digits.isEmpty() || digits.size() > 5)
        return -1;
    int value = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
        value = value * 10 + (c.unicode() - '0');
    }
    return value <= 65535 ? value : -1;
}

} // namespace

QString firmware_version_of(const QString &name)
{
    static const QRegularExpression version(QStringLiteral("^V([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)"));
    const QRegularExpressionMatch match = version.match(name);
    if (!match.hasMatch())
        return QString();
    for (int i = 1; i <= 4; ++i)
        if (version_part(match.capturedRef(i)) < 0)
            return QString();
    return match.captured(0);
}

QString FirmwareImage::sha256_hex() const
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString read_firmware_image(const QString &path, qint64 max_size, FirmwareImage *image)
{
    image->path = QFileInfo(path).absoluteFilePath();
    image->bytes.clear();
    QFile file(image->path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    // Read to the end rather than to the size seen before: the file may
    // change between a look at it and this read.
    image->bytes.reserve(int(qBound<qint64>(0, file.size(), max_size) + 1));
    char chunk[64 * 1024];
    while (image->bytes.size() <= max_size) {
        // Asks for at most one byte beyond max_size. With a limit of 100, a 250-byte file ends as
        // 101 bytes and no error text, so the size of bytes is what tells the caller that the file
        // was too large.
        const qint64 got = file.read(chunk, qMin<qint64>(sizeof(chunk), max_size + 1 - image->bytes.size()));
        if (got < 0) {
            image->bytes.clear();
            return file.errorString();
        }
        if (got == 0)
            break;
        image->bytes.append(chunk, int(got));
    }
    return QString();
}

namespace {

// The four numbers of a version text; false when it is not one.
bool version_numbers(const QString &text, quint64 out[4])
{
    if (!text.startsWith(QLatin1Char('V')))
        return false;
    const QVector<QStringRef> parts = text.midRef(1).split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        const int value = version_part(parts.at(i));
        if (value < 0)
            return false;
        out[i] = quint64(value);
    }
    return true;
}

} // namespace

int compare_versions(const QString &a, const QString &b)
{
    quint64 x[4];
    quint64 y[4];
    const bool va = version_numbers(a, x);
    const bool vb = version_numbers(b, y);
    if (va && vb) {
        for (int i = 0; i < 4; ++i)
            if (x[i] != y[i])
                return x[i] < y[i] ? -1 : 1;
        return 0;
    }
    // A valid version sorts before a text that is not one; two invalid texts are compared as plain
    // strings.
    if (va != vb)
        return va ? -1 : 1;
    return QString::compare(a, b);
}
