// libFuzzer entry: arbitrary bytes from a serial device, into the frame
// decoder, through the FIFO and into the commands (serial_frames_entry.h).

#include "serial_frames_entry.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Every log statement stamps the local time; with no zone named, the C
    // library looks at /etc/localtime again for each one. A fixed zone keeps
    // the fuzzer's time on the code under test.
    setenv("TZ", "UTC", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString problem = serial_frames_check(data, size);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "serial frames check failed: %s\n", qPrintable(problem));
        std::abort();
    }
    return 0;
}
