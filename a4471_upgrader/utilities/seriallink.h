#ifndef SERIALLINK_H
#define SERIALLINK_H

#include <QByteArray>
#include <QtGlobal>

// What the framed command protocol needs of a serial port: opening and
// closing it, writing to it, and the receive FIFO its bytes arrive in.
class SerialLink
{
public:
    virtual ~SerialLink() = default;

    virtual bool open_uart() = 0;
    virtual qint32 close() = 0;
    virtual qint32 write_data(const char *data, qint32 len) = 0;
    // The number of received bytes not yet taken.
    virtual qint32 get_fifo_len() = 0;
    // Takes the oldest byte: 0 with *byte set, -1 (and *byte untouched) when empty.
    virtual qint32 read_fifo_byte(quint8 *byte) = 0;
    // Every received byte not yet taken, oldest first.
    virtual QByteArray get_fifo_data() = 0;
    // At most max_len of the oldest bytes, without taking them.
    virtual QByteArray peek_fifo(qint32 max_len) = 0;
    virtual void clear_fifo() = 0;
};

#endif // SERIALLINK_H
