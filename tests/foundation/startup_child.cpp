// Child process for the start-up tests: the program's own start-up, with a
// timer that presses the close button once the event loop runs.
//
//   startup_child          presses the close button as soon as the window shows
//   startup_child --hold   presses it once a file "close-now" appears in the
//                          current directory
//
// Notices are answered at once; after a start-up that returns, the child
// prints them ("notice: title|text") and how often the emulated receiver was
// looked for ("receiver enumerations: n").

#include "app.h"
#include "emu_receiver.h"
#include "noticerecorder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>

namespace {

bool hold = false;

bool press_close()
{
    bool pressed = false;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *button = w->findChild<QAbstractButton *>(QStringLiteral("btn_close_window"))) {
            if (w->isVisible()) {
                button->click();
                pressed = true;
            }
        }
    }
    return pressed;
}

void press_close_when_running()
{
    if (!hold) {
        QTimer::singleShot(0, [] { press_close(); });
        return;
    }
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [] {
        if (QFile::exists(QStringLiteral("close-now")))
            press_close();
    });
    poll->start(20);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(press_close_when_running)

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[argc - 1], "--hold") == 0) {
        hold = true;
        --argc;
    }
    NoticeRecorder notices;
    const int result = run_application(argc, argv);
    for (const NoticeRecorder::Shown &s : notices.shown())
        std::printf("notice: %s|%s\n", s.title.toUtf8().constData(), s.text.toUtf8().constData());
    std::printf("receiver enumerations: %d\n", emu::receiver().enumerations());
    std::fflush(stdout);
    return result == 0 ? 3 : result;  // 3: the close button did not end the process
}
