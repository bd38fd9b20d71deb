#ifndef FIRMWAREFILE_H
#define FIRMWAREFILE_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// What a folder holds in the way of firmware.
struct FirmwareSearch
{
    QString name;         // the firmware file taken; empty when there is none
    QString version;      // its version text, e.g. "V1.0.0.4"
    QStringList skipped;  // entries whose name contains ".bin" (in any case) that were not taken, in listing order
};

// The firmware file of a folder: the first file of the folder's listing
// (QDir's defaults: hidden entries left out, names in order regardless of
// case) whose name begins with a version text (see firmware_version_of) and
// ends in ".bin" in any case. Folders are never taken.
FirmwareSearch find_firmware(const QString &folder);

// The version text at the start of a firmware file's name: a capital V and
// four dot-separated decimal numbers, each 0 to 65535 (leading zeros allowed:
// "V01.0.0.4" is the version V1.0.0.4), e.g. "V1.0.0.4" for
// "V1.0.0.4_app.bin" and "V1.2.3.4" for "V1.2.3.4.bin"; empty when the name
// does not begin so.
QString firmware_version_of(const QString &name);

// Compares two version texts ("V1.0.0.4") number by number: negative when
// `a` is older, 0 when equal ("V01.0.0.4" equals "V1.0.0.4"), positive when
// newer. Texts that are not versions compare as text (after every version
// text).
int compare_versions(const QString &a, const QString &b);

// A firmware file read whole into memory: what every device of a job is sent.
struct FirmwareImage
{
    QString path;      // the absolute path it was read from
    QByteArray bytes;

    // SHA-256 of the bytes, in lower-case hex.
    QString sha256_hex() const;
};

// Reads the file at `path` with one open into *image, taking at most
// max_size + 1 bytes, so that the caller sees a file that grew beyond
// max_size (which stays below 2 GiB). Returns an empty string when it was
// read, else why not (the file's error text). The caller has made sure the
// path is a regular file: anything else could block the open.
QString read_firmware_image(const QString &path, qint64 max_size, FirmwareImage *image);

#endif // FIRMWAREFILE_H
