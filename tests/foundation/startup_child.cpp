// Child process for the start-up tests: the program's own start-up, with a
// timer that presses the close button once the event loop runs.
//
//   startup_child            presses the close button as soon as the window shows
//   startup_child --hold     presses it once a file "close-now" appears in the
//                            current directory; prints first the window's state
//                            ("window: visible=<0|1> minimized=<0|1> active=<0|1>")
//                            and what the desktop knows it by ("desktop:
//                            application=… desktop_file=… program=… icon=<sizes>
//                            window_icon=<sizes>")
//     --minimize             with --hold: once the window shows, minimizes it
//                            and makes another window active, then makes a file
//                            "minimized" in the current directory
//   startup_child --upgrade  presses 升级 once the window has read the versions
//                            (the receiver differs from ini/'s file, both
//                            transmitters are away), then the close button;
//                            runs on a virtual clock
//     --raise=N              with --upgrade: sends itself signal N at the
//                            receiver's 20th data report
//     --mark                 with --upgrade: prints "MARK" at the 20th data
//                            report and gives the reader of standard output
//                            300 ms to go away
//   startup_child --keep-notices  notices are shown and left up; prints
//                            "notice up" once one is
//
// Notices are answered at once; after a start-up that returns (a copy that
// found another running, or a window whose close button failed), the child
// prints them ("notice: title|text") and how often the emulated receiver was
// looked for ("receiver enumerations: n"). With --upgrade it prints, however
// it ends, the notices and what the receiver got ("rx image: <bytes>
// matches=<0|1> restarts=<n>": the bytes of its data reports, whether they
// are the file zero-filled; also into the file child-result.txt).

#include "app.h"
#include "emu_receiver.h"
#include "noticerecorder.h"
#include "virtualclock.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace {

bool hold = false;
bool minimize = false;
bool upgrade = false;
bool mark = false;
bool keep_notices = false;
int raise_signal = 0;
QByteArray firmware;
NoticeRecorder *recorder = nullptr;

void print_notices()
{
    if (!recorder)
        return;
    for (const NoticeRecorder::Shown &s : recorder->shown())
        std::printf("notice: %s|%s\n", s.title.toUtf8().constData(), s.text.toUtf8().constData());
}

// Whether the program's window was ever found shown.
bool window_seen = false;

QWidget *shown_window()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->findChild<QAbstractButton *>(QStringLiteral("btn_close_window"))) {
            window_seen = true;
            return w;
        }
    return nullptr;
}

bool press(const char *name)
{
    QWidget *w = shown_window();
    auto *button = w ? w->findChild<QAbstractButton *>(QLatin1String(name)) : nullptr;
    if (!button)
        return false;
    button->click();
    return true;
}

bool press_close() { return press("btn_close_window"); }

void print_what_the_receiver_got()
{
    print_notices();
    const QByteArray got = emu::receiver().image(emu::RX);
    const QByteArray line = QByteArray("rx image: ") + QByteArray::number(got.size()) + " matches=" +
                            (got.left(firmware.size()) == firmware && got.mid(firmware.size()).count('\0') == got.size() - firmware.size()
                                 ? "1"
                                 : "0") + " restarts=" +
                            QByteArray::number(emu::receiver().restarts()) + "\n";
    std::fputs(line.constData(), stdout);
    std::fflush(stdout);
    // Also kept in a file, for a test whose reader of standard output has gone.
    QFile result(QStringLiteral("child-result.txt"));
    if (result.open(QIODevice::WriteOnly))
        result.write(line);
}

void prepare_upgrade()
{
    static ScopedVirtualClock clock;
    QFile f(QStringLiteral("ini/V1.0.0.4_app.bin"));
    if (f.open(QIODevice::ReadOnly))
        firmware = f.readAll();
    emu::Receiver &rx = emu::receiver();
    rx.reset();
    rx.config().tx1.connected = false;
    rx.config().tx2.connected = false;
    rx.config().rx.upgrade.expected_size = firmware.size();
    rx.config().rx.upgrade.version_after_restart = emu::Version{1, 0, 0, 4};
    rx.on_write = [](emu::Receiver &r, const QByteArray &) {
        static bool done = false;
        if (done || r.data_reports(emu::RX) != 20)
            return;
        done = true;
        if (mark) {
            std::printf("MARK\n");
            std::fflush(stdout);
            ::usleep(300000);
        }
        if (raise_signal)
            ::kill(::getpid(), raise_signal);
    };
    std::atexit(print_what_the_receiver_got);
}

QString sizes(const QIcon &icon)
{
    QStringList out;
    for (const QSize &size : icon.availableSizes())
        out << QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    return out.join(QLatin1Char(','));
}

void print_window(QWidget *w)
{
    std::printf("window: visible=%d minimized=%d active=%d\n", w->isVisible(), w->isMinimized(), w->isActiveWindow());
    std::printf("desktop: application=%s desktop_file=%s program=%s icon=%s window_icon=%s\n",
                qPrintable(QCoreApplication::applicationName()), qPrintable(QGuiApplication::desktopFileName()),
                qPrintable(QFileInfo(QCoreApplication::arguments().value(0)).fileName()),
                qPrintable(sizes(QApplication::windowIcon())), qPrintable(sizes(w->windowIcon())));
    std::fflush(stdout);
}

// Minimizes the window and makes another one active; says so by a file once
// both have happened (activation comes through the event loop).
void minimize_once(QWidget *w)
{
    static QWidget *other = nullptr;
    static bool said = false;
    if (!other) {
        w->showMinimized();
        other = new QWidget;
        other->setWindowTitle(QStringLiteral("another window"));
        other->resize(200, 100);
        other->show();
        other->activateWindow();
        return;
    }
    if (said || !w->isMinimized() || w->isActiveWindow() || !other->isActiveWindow())
        return;
    said = true;
    QFile marker(QStringLiteral("minimized"));
    marker.open(QIODevice::WriteOnly);
}

void press_when_running()
{
    if (keep_notices) {
        auto *poll = new QTimer(qApp);
        QObject::connect(poll, &QTimer::timeout, [poll] {
            QWidget *box = QApplication::activeModalWidget();
            if (!box || !box->isVisible())
                return;
            poll->stop();
            std::printf("notice up\n");
            std::fflush(stdout);
        });
        poll->start(20);
        return;
    }
    if (!hold && !upgrade) {
        QTimer::singleShot(0, [] { press_close(); });
        return;
    }
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll] {
        if (hold) {
            QWidget *w = shown_window();
            if (w && minimize)
                minimize_once(w);
            if (w && QFile::exists(QStringLiteral("close-now"))) {
                print_window(w);
                press_close();
            }
            return;
        }
        // Once the first reading has shown the receiver's version.
        QWidget *w = shown_window();
        auto *rx = w ? w->findChild<QLabel *>(QStringLiteral("lb_dev_cur_rx_ver_status")) : nullptr;
        if (!rx || !rx->text().startsWith(QLatin1Char('V')))
            return;
        poll->stop();
        press("btn_upg_ok");
        press_close();
    });
    poll->start(20);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(press_when_running)

int main(int argc, char *argv[])
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hold") == 0)
            hold = true;
        else if (std::strcmp(argv[i], "--minimize") == 0)
            minimize = true;
        else if (std::strcmp(argv[i], "--upgrade") == 0)
            upgrade = true;
        else if (std::strcmp(argv[i], "--mark") == 0)
            mark = true;
        else if (std::strcmp(argv[i], "--keep-notices") == 0)
            keep_notices = true;
        else if (std::strncmp(argv[i], "--raise=", 8) == 0)
            raise_signal = std::atoi(argv[i] + 8);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    std::unique_ptr<NoticeRecorder> notices;
    if (!keep_notices)
        notices = std::make_unique<NoticeRecorder>();
    recorder = notices.get();
    if (upgrade)
        prepare_upgrade();
    const int result = run_application(argc, argv);
    print_notices();
    std::printf("receiver enumerations: %d\n", emu::receiver().enumerations());
    std::fflush(stdout);
    // 3: the window showed, but its close button did not end the process.
    // A second copy that raised the running window returns 0 without one.
    return result == 0 && window_seen ? 3 : result;
}
