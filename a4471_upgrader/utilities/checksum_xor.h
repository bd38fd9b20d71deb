#ifndef CHECKSUM_XOR_H
#define CHECKSUM_XOR_H

#include <QObject>

// The one-byte checksum of the serial frames: the exclusive-or of all bytes.
class Checksum_XOR : public QObject
{
    Q_OBJECT
public:
    explicit Checksum_XOR(QObject *parent = nullptr);

    // Exclusive-or of the len bytes at data. A null pointer is reported and
    // gives 0; a length of 0 gives 0.
    static char get_checksum_XOR_8(const char *data, quint32 len);
};

#endif // CHECKSUM_XOR_H
