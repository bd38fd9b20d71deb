#ifndef MEMORY_LINK_H
#define MEMORY_LINK_H

#include "utilities/bytefifo.h"
#include "utilities/seriallink.h"

#include <QByteArray>

// A serial link with no port behind it: it always opens, what is written to
// it goes nowhere, and its receive FIFO holds whatever the caller appends.
class MemoryLink : public SerialLink
{
public:
    bool open_uart() override { return true; }
    qint32 close() override { return 0; }
    qint32 write_data(const char *, qint32) override { return 1; }
    qint32 get_fifo_len() override { return fifo.length(); }
    qint32 read_fifo_byte(quint8 *byte) override { return fifo.take(byte); }
    QByteArray get_fifo_data() override { return fifo.data(); }
    QByteArray peek_fifo(qint32 max_len) override { return fifo.peek(max_len); }
    void clear_fifo() override { fifo.clear(); }

    // The bytes "received", as the port would have delivered them.
    ByteFifo fifo;
};

#endif // MEMORY_LINK_H
