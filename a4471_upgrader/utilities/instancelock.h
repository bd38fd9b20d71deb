#ifndef INSTANCELOCK_H
#define INSTANCELOCK_H

#include <QString>

// Who may write to receivers on this machine.
//
// Two locks, both of a kind the operating system releases when the process
// dies, so a copy that crashed or was killed never leaves a stale lock
// behind:
//  - the machine's lock: the window takes it exclusively (one window, and
//    nothing else beside it); command-line jobs take it shared, so any number
//    of them run at once, and never beside a window;
//  - a receiver's lock: a command-line job takes the lock of the receiver it
//    opens, exclusively, before anything is written to it, so two jobs never
//    write to one receiver.
// POSIX: flock() on fixed files of the machine's /tmp, opened read-only
// without following symbolic links and created readable by everyone, so that
// a file left by another user can still be locked. Windows: LockFileEx on
// files in the machine's program data folder, seen by every session. What a
// file holds does not matter: an empty file, junk or the pid of a dead
// process never blocks.
//
// Each lock is taken once and held until the process ends (or released).
namespace InstanceLock {

enum class State {
    NotTried,       // acquire() was never called in this process
    Held,           // this process holds the lock
    HeldElsewhere,  // another copy holds it
    Unavailable     // the lock cannot be taken at all (see reason())
};

// How the machine's lock is taken.
enum class Mode {
    Exclusive,  // the window: nothing else of ours beside it
    Shared      // a command-line job: others like it may run beside it
};

// Who holds the machine's lock, as the last acquire() that found it held
// elsewhere saw it.
enum class Holder {
    Nobody,     // acquire() did not find it held elsewhere
    Exclusive,  // a copy that holds it alone (a window)
    Shared      // copies that share it (command-line jobs)
};

// The file of the machine's lock.
QString default_name();

// Takes the machine's lock named `name` for the rest of the process, in
// `mode`. Called again after the lock is held, it changes nothing and
// returns Held.
State acquire(const QString &name = default_name(), Mode mode = Mode::Exclusive);

// The outcome of the last acquire().
State state();
// Why the lock is Unavailable, for the user: the name and the system's error.
QString reason();
// Who holds it when the last acquire() found it HeldElsewhere.
Holder holder();

// Gives the machine's lock back (test code; the program holds it until it
// ends), and the receiver's lock with it.
void release();

// The file of a receiver's lock, beside the machine's lock `machine_name`:
// named by the receiver's USB serial number, or by its path when it has
// none. Characters other than letters, digits, '-', '_' and '.' are written
// as %XX; a name too long for a file name is shortened to its SHA-256.
QString receiver_lock_name(const QString &serial, const QString &path, const QString &machine_name = default_name());

// Takes a receiver's lock (exclusively) until release_receiver() or the end
// of the process. A process holds at most one: taking another gives the
// first back. Taking the one held changes nothing.
State acquire_receiver(const QString &name);
State receiver_state();
QString receiver_reason();
void release_receiver();

} // namespace InstanceLock

#endif // INSTANCELOCK_H
