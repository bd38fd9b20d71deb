// Every test program sees screens with room for the window at its design
// size: the offscreen platform's one screen is 800 x 600, which would shrink
// every window a test makes. A test of the shrinking sets its own area
// (set_screen_area) or fits the window itself.

#include "designscreen.h"
#include "window/windowshape.h"

#include <QCoreApplication>

void screens_hold_the_window()
{
    set_screen_area([](const QScreen *) { return QSize(1920, 1040); });
}

Q_COREAPP_STARTUP_FUNCTION(screens_hold_the_window)
