/*
 * Keeps received bytes in one array and moves a read index over them from the front, so the length
 * and the views are worked out from that index.
 */
#include "bytefifo.h"

void ByteFifo::append(const QByteArray &more)
{
    if (more.isEmpty())
        return;
    if (head > 0 && head >= bytes.size()) {
        // Everything was consumed: start over instead of growing behind the index.
        bytes.resize(0);
        head = 0;
    }
    bytes.append(more);
}

qint32 ByteFifo::length() const
{
    return bytes.size() - head;
}

qint32 ByteFifo::take(quint8 *byte)
{
    if (head >= bytes.size())
        return -1;
    *byte = quint8(bytes.at(head));
    ++head;
    compact();
    return 0;
}

QByteArray ByteFifo::data() const
{
    if (head == 0)
        return bytes;
    return bytes.mid(head);
}

QByteArray ByteFifo::peek(qint32 max_len) const
{
    if (max_len <= 0)
        return QByteArray();
    return bytes.mid(head, qMin(max_len, length()));
}

void ByteFifo::clear()
{
    bytes.clear();
    head = 0;
}

qint32 ByteFifo::consumed() const
{
    return head;
}

void ByteFifo::compact()
{
    const qint32 remaining = bytes.size() - head;
    if (remaining == 0) {
        bytes.resize(0);
        head = 0;
    } else if (head >= compact_threshold && head >= remaining) {
        // With 300 bytes stored, the take that brings head to 256 leaves 44, so the 256 go; with
        // 1000 stored, head has to reach 500 first.
        bytes.remove(0, head);
        head = 0;
    }
}
