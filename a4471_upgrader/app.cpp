#include "app.h"

#include "languagemsg.h"
#include "loghandler.h"
#include "mainwindow.h"
#include "window/appicon.h"
#include "window/messagebox.h"
#include "window/qttranslation.h"
#include "window/secondstart.h"
#include "window/windowpictures.h"
#include "window/windowshape.h"
#include "utilities/instancelock.h"
#include "utilities/log.h"
#include "utilities/raiserequest.h"
#include "utilities/stopsignals.h"

#include <QApplication>
#include <QByteArray>
#include <QTime>

#include <vector>

namespace {

const char banner[] =
    "\r\n"
    "    _   _  _   _ ____  _   \r\n"
    "   /_\\ | || | | |__  |/ |  a4471 upgrader\r\n"
    "  / _ \\|_  _|_  _|/ / | |  RX / TX1 / TX2 firmware\r\n"
    " /_/ \\_\\ |_|  |_|/_/  |_|  \r\n";

// The name the desktop knows the program by: its desktop file
// a4471_upgrader.desktop, the window's class.
const char kDesktopName[] = "a4471_upgrader";

// The command line as Qt gets it. On X11 Qt names the window's class
// (WM_CLASS) after the application name and its instance after the program's
// file name; that name is given as a4471_upgrader here (its folder kept), so
// that both read a4471_upgrader whatever the file is called: the demo, a
// renamed copy. Elsewhere the command line goes to Qt as it is.
class QtCommandLine
{
public:
    QtCommandLine(int argc, char *argv[]) : count(argc), pointers(argv, argv + argc)
    {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
        if (count > 0 && argv[0]) {
            const QByteArray given(argv[0]);
            program = given.left(given.lastIndexOf('/') + 1) + kDesktopName;
            pointers[0] = program.data();
        }
#endif
        pointers.push_back(nullptr);
    }
    // What QApplication keeps a reference to, for as long as it lives.
    int &argc() { return count; }
    char **argv() { return pointers.data(); }

private:
    int count;
    std::vector<char *> pointers;
    QByteArray program;
};

// The notice of a second copy. It runs before the message handler is
// installed, so that this copy never touches the running copy's log file.
void tell_already_running(QString LanguageMsg::*text)
{
    QApplication::setWindowIcon(application_icon());
    LanguageMsg texts;
    install_qt_translation(texts.load_configured_language());
    MessageBox::warning(nullptr, texts.btn_txt_message_box, texts.*text);
}

} // namespace

int run_application(int argc, char *argv[])
{
    // The window is drawn in device pixels at any display scaling: 1170 x 846
    // pixels with its fonts in pixels (window/windowshape.h), so that it fits a
    // 1920 x 1080 screen also at 150 %, where Qt's scaling would make it 1269
    // pixels high. Qt's scaling stays off even where the environment asks for it.
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    QCoreApplication::setApplicationName(QString::fromLatin1(kDesktopName));
    QtCommandLine command_line(argc, argv);
    QApplication app(command_line.argc(), command_line.argv());
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopName));
    // The window's picture is decoded meanwhile, on a thread of its own, for
    // the size the window will have on this screen.
    window_pictures::prepare(MainWindow::background_size_for(screen_area(QGuiApplication::primaryScreen())));
    // From here on SIGTERM, SIGINT and SIGHUP come through the event loop
    // (below), and a closed standard output never ends the program.
    StopSignals *stop = StopSignals::install();
    // The machine's lock, alone (no other window, no command-line job),
    // before anything is logged or any device is looked for, so that a second
    // copy touches neither the running copy's receiver nor its log file.
    const InstanceLock::State lock = InstanceLock::acquire();
    // Where this user's second starts ask the window to come to the front.
    // Looked up before the message handler is installed: what Qt may say
    // about it (no runtime folder set) goes to standard error, not into the log.
    const QString raise_folder = RaiseRequest::default_folder();
    if (lock == InstanceLock::State::HeldElsewhere) {
        // This user's window comes to the front and this copy ends. Another
        // user's window, the command line, or a window that does not answer
        // within a second cannot come: the notice says the upgrader runs.
        // A stop signal ends this copy, also while its notice is up.
        QObject::connect(stop, &StopSignals::requested, &app,
                         [](int signal_number) { StopSignals::end_process(signal_number); });
        // Command-line jobs share the lock: there is no window to raise.
        if (InstanceLock::holder() == InstanceLock::Holder::Shared) {
            tell_already_running(&LanguageMsg::msg_busy_jobs);
            return 2;
        }
        if (RaiseRequest::ask(raise_folder) == RaiseRequest::Answer::Raised)
            return 0;
        tell_already_running(&LanguageMsg::msg_already_running);
        return 2;
    }
    install_log_handler();
    // The copy may read versions, but its upgrade button refuses (the window
    // asks the lock's state at every click).
    if (lock != InstanceLock::State::Held)
        LOG_STMT() << "single-copy lock not taken:" << InstanceLock::reason();

    MainWindow window;

    LOG_PLAIN() << banner << "app build  time is " << __DATE__ << __TIME__ << LOG_BANNER_MARKER << Qt::endl;
    LOG_STMT() << "app start" << Qt::endl << "start time:" << QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));

    // A signal waits for a running upgrade to end; otherwise it ends the
    // program at once, as it always did.
    QObject::connect(stop, &StopSignals::requested, &window, [&window](int signal_number) {
        if (window.stop_after_job(StopSignals::name(signal_number)))
            return;
        LOG_STMT() << "signal" << StopSignals::name(signal_number) << "exit";
        StopSignals::end_process(signal_number);
    });

    window.show();
    // Only the copy that holds the lock is the one a second start finds.
    if (lock == InstanceLock::State::Held)
        hear_second_starts(&window, raise_folder);
    return app.exec();
}
