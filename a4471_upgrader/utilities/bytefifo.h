#ifndef BYTEFIFO_H
#define BYTEFIFO_H

#include <QByteArray>
#include <QtGlobal>

// A first-in first-out queue of received bytes, taken from the front one
// byte at a time.
//
// Bytes are read from the front through a read index, so taking a byte is
// O(1); consumed bytes are dropped from the storage in bulk now and then.
// length(), data() and peek() always describe the unconsumed bytes only.
class ByteFifo
{
public:
    // Consumed bytes are dropped from the front once there are at least this
    // many of them and at least as many as unconsumed bytes remain; each byte
    // is therefore moved at most once on average.
    static constexpr qint32 compact_threshold = 256;

    // Adds bytes behind the last one.
    void append(const QByteArray &bytes);
    // The number of unconsumed bytes.
    qint32 length() const;
    // Takes the oldest byte: 0 with *byte set, -1 (and *byte untouched) when empty.
    qint32 take(quint8 *byte);
    // Every unconsumed byte, oldest first.
    QByteArray data() const;
    // At most max_len of the oldest bytes, without taking them.
    QByteArray peek(qint32 max_len) const;
    // Drops everything, consumed or not.
    void clear();
    // Consumed bytes still held in front of the unconsumed ones.
    qint32 consumed() const;

private:
    void compact();

    QByteArray bytes;
    qint32 head = 0;  // bytes before this index are consumed
};

#endif // BYTEFIFO_H
