// Child process of the lock tests: takes the locks named on its command
// line, prints the outcome of each ("held", "elsewhere", "unavailable: why"),
// one a line, and keeps them until its standard input closes.
//
//   lock_child <machine lock>                  as the window: the machine's lock alone
//   lock_child <machine lock> shared [<serial>] as a command-line job: the machine's
//                                              lock shared, then that receiver's lock

#include "utilities/instancelock.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

void say(InstanceLock::State state, const QString &reason)
{
    switch (state) {
    case InstanceLock::State::Held:
        std::printf("held\n");
        break;
    case InstanceLock::State::HeldElsewhere:
        std::printf("elsewhere\n");
        break;
    default:
        std::printf("unavailable: %s\n", reason.toLocal8Bit().constData());
        break;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2 || argc > 4 || (argc >= 3 && std::strcmp(argv[2], "shared") != 0))
        return 64;
    const QString machine = QString::fromLocal8Bit(argv[1]);
    const bool shared = argc >= 3;
    say(InstanceLock::acquire(machine, shared ? InstanceLock::Mode::Shared : InstanceLock::Mode::Exclusive),
        InstanceLock::reason());
    if (argc == 4) {
        const QString name = InstanceLock::receiver_lock_name(QString::fromLocal8Bit(argv[3]), QString(), machine);
        say(InstanceLock::acquire_receiver(name), InstanceLock::receiver_reason());
    }
    std::fflush(stdout);
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
    return 0;
}
