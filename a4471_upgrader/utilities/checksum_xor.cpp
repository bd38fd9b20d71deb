/*
 * Folds the bytes together with exclusive-or, so their order does not matter: 0x55, 0x0D and 0x01
 * give 0x59.
 */
#include "checksum_xor.h"

#include "log.h"

Checksum_XOR::Checksum_XOR(QObject *parent) : QObject(parent) {}

char Checksum_XOR::get_checksum_XOR_8(const char *data, quint32 len)
{
    if (!data) {
        LOG_AT() << "Checksum_XOR::get_checksum_XOR_8: data is NULL";
        return 0;
    }
    if (len == 0)
        return 0;
    char sum = data[0];
    for (quint32 i = 1; i < len; ++i)
        sum ^= data[i];
    return sum;
}
