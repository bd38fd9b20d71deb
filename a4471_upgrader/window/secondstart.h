#ifndef SECONDSTART_H
#define SECONDSTART_H

#include <QString>

class QWidget;
class RaiseRequest;

// The running window's side of a second start (utilities/raiserequest.h).

// Brings `window` to the front: shown, no longer minimized, raised and made
// the active window; a notice or question open over it comes up with it.
void bring_to_front(QWidget *window);

// Listens for second starts in `folder`: at each request the log says
// "raised by a second start" and `window` comes to the front. The listener is
// a child of `window`. Null when it cannot listen; the log then says why, and
// a second start shows the notice that the upgrader is already running.
RaiseRequest *hear_second_starts(QWidget *window, const QString &folder);

#endif // SECONDSTART_H
