// Child process for the start-up test: the program's own start-up, with a
// timer that presses the close button once the event loop runs.

#include "app.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace {

void press_close_when_running()
{
    QTimer::singleShot(0, [] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *button = w->findChild<QAbstractButton *>(QStringLiteral("btn_close_window"))) {
                if (w->isVisible())
                    button->click();
            }
        }
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(press_close_when_running)

int main(int argc, char *argv[])
{
    run_application(argc, argv);
    return 3;  // only reached if the close button did not end the process
}
