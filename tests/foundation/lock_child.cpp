// Child process of the single-copy lock tests: takes the lock named on its
// command line, prints the outcome ("held", "elsewhere", "unavailable: why")
// and keeps it until its standard input closes.

#include "utilities/instancelock.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc != 2)
        return 64;
    const InstanceLock::State state = InstanceLock::acquire(QString::fromLocal8Bit(argv[1]));
    switch (state) {
    case InstanceLock::State::Held:
        std::printf("held\n");
        break;
    case InstanceLock::State::HeldElsewhere:
        std::printf("elsewhere\n");
        break;
    default:
        std::printf("unavailable: %s\n", InstanceLock::reason().toLocal8Bit().constData());
        break;
    }
    std::fflush(stdout);
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
    return 0;
}
