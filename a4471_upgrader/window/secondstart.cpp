/*
 * Ties second starts to the window: hear_second_starts makes a RaiseRequest on the given folder
 * and has bring_to_front called at each request.
 */
#include "secondstart.h"

#include "utilities/log.h"
#include "utilities/raiserequest.h"

#include <QApplication>
#include <QWidget>

void bring_to_front(QWidget *window)
{
    if (!window)
        return;
    // Only the minimized bit is cleared, so a maximized window comes back maximized.
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
    // A modal box belongs over the window, and keeps the keyboard.
    QWidget *modal = QApplication::activeModalWidget();
    if (modal && modal != window) {
        modal->raise();
        modal->activateWindow();
    }
}

RaiseRequest *hear_second_starts(QWidget *window, const QString &folder)
{
    auto *requests = new RaiseRequest(folder, window);
    if (!requests->listen()) {
        LOG_STMT() << "a second start cannot raise the window:" << requests->error();
        delete requests;
        return nullptr;
    }
    // With window as the context object, the connection ends when the window is destroyed.
    QObject::connect(requests, &RaiseRequest::requested, window, [window] {
        LOG_STMT() << "raised by a second start";
        bring_to_front(window);
    });
    return requests;
}
