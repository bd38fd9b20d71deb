#ifndef INSTANCELOCK_H
#define INSTANCELOCK_H

#include <QString>

// One upgrader per machine, whatever its user or temporary folder: two copies
// would talk to the same receiver at once and corrupt a transfer.
//
// The lock is one the operating system releases when the process dies, so a
// copy that crashed or was killed never leaves a stale lock behind:
//  - POSIX: flock() on a fixed file of the machine's /tmp, opened read-only
//    without following symbolic links and created readable by everyone, so
//    that a file left by another user can still be locked;
//  - Windows: a named mutex in the Global\ namespace, seen by every session.
// What the file holds does not matter: an empty file, junk or the pid of a
// dead process never blocks.
//
// The lock is taken once, at start-up, and held until the process ends.
namespace InstanceLock {

enum class State {
    NotTried,       // acquire() was never called in this process
    Held,           // this process holds the lock
    HeldElsewhere,  // another copy holds it
    Unavailable     // the lock cannot be taken at all (see reason())
};

// The file (POSIX) or mutex name (Windows) of the machine's lock.
QString default_name();

// Takes the lock named `name` for the rest of the process. Called again
// after the lock is held, it changes nothing and returns Held.
State acquire(const QString &name = default_name());

// The outcome of the last acquire().
State state();
// Why the lock is Unavailable, for the user: the name and the system's error.
QString reason();

// Gives the lock back (test code; the program holds it until it ends).
void release();

} // namespace InstanceLock

#endif // INSTANCELOCK_H
