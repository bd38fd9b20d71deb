// Child process for the close-button test: builds the window in the current
// directory with the program's message handler, clicks the close button with
// the mouse (or, with the argument "esc", presses Esc on the window), and
// reports anything that happens after the click.

#include "loghandler.h"
#include "mainwindow.h"
#include "noticerecorder.h"
#include "utilities/log.h"

#include <QApplication>
#include <QPushButton>
#include <QtTest>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    install_log_handler();
    NoticeRecorder notices;

    MainWindow window;
    // Tells whether the window was destroyed on the way out.
    QObject *watch = new QObject(&window);
    QObject::connect(watch, &QObject::destroyed, [] { LOG_PLAIN() << "window destroyed"; });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { LOG_PLAIN() << "event loop left"; });

    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 4;

    auto *button = window.findChild<QPushButton *>(QStringLiteral("btn_close_window"));
    if (!button)
        return 5;
    if (app.arguments().value(1) == QLatin1String("esc"))
        QTest::keyClick(&window, Qt::Key_Escape);
    else
        QTest::mouseClick(button, Qt::LeftButton);

    LOG_PLAIN() << "still running after the click";
    return 3;
}
