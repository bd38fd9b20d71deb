#ifndef SERIAL_FRAMES_ENTRY_H
#define SERIAL_FRAMES_ENTRY_H

#include <QString>
#include <cstddef>
#include <cstdint>

// Runs one input through the serial receive path. Every byte after the first
// is a stream from a device, checked against an independent reading of it:
//   1. fed to the frame decoder alone, byte by byte, once straight through
//      and once with a reset at a point the first byte picks: every frame
//      that ends, valid or not, must be the reading's;
//   2. through a receive FIFO, in chunks, into Communication's decoding
//      passes: each pass stops behind a frame, the valid frames come out in
//      order, and the FIFO stays consistent;
//   3. the first byte picks a command (values 0 to 6 modulo 16), which then
//      runs with those bytes arriving while it waits; its result is checked
//      against the same reading.
// Communication speaks through a link in memory (memory_link.h): its FIFO
// works, its writes go nowhere.
// Returns an empty text when everything held, otherwise what went wrong.
QString serial_frames_check(const uint8_t *data, size_t size);

#endif // SERIAL_FRAMES_ENTRY_H
