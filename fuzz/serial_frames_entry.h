#ifndef SERIAL_FRAMES_ENTRY_H
#define SERIAL_FRAMES_ENTRY_H

#include <QString>
#include <cstddef>
#include <cstdint>

// Runs one input through the serial receive path:
//   1. every byte after the first goes through the Uart FIFO, in chunks,
//      into the frame decoder, whose frames are compared with an independent
//      reading of the same bytes;
//   2. the first byte picks a command (values 0 to 6 modulo 16), which then
//      runs with those bytes arriving while it waits; its result is checked
//      against the same reading.
// Returns an empty text when everything held, otherwise what went wrong.
QString serial_frames_check(const uint8_t *data, size_t size);

#endif // SERIAL_FRAMES_ENTRY_H
