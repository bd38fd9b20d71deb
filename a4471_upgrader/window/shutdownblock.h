#ifndef SHUTDOWNBLOCK_H
#define SHUTDOWNBLOCK_H

#include <QString>

class QWidget;

// While it lives, the desktop session may not end: a log-off or shutdown is
// refused with `reason` shown to the user (Windows lists it on its "apps are
// preventing shutdown" screen). Held for the length of an upgrade job, since a
// device cut off in the middle of its transfer is left in upgrade mode.
// Elsewhere it does nothing; the window also cancels the session manager's
// request (QGuiApplication::commitDataRequest) while a job runs.
class ShutdownBlock
{
public:
    ShutdownBlock(QWidget *window, const QString &reason);
    ~ShutdownBlock();
    ShutdownBlock(const ShutdownBlock &) = delete;
    ShutdownBlock &operator=(const ShutdownBlock &) = delete;

private:
    [[maybe_unused]] QWidget *window = nullptr;
    [[maybe_unused]] bool blocked = false;
};

#endif // SHUTDOWNBLOCK_H
