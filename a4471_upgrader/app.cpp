#include "app.h"

#include "languagemsg.h"
#include "loghandler.h"
#include "mainwindow.h"
#include "window/messagebox.h"
#include "window/qttranslation.h"
#include "utilities/instancelock.h"
#include "utilities/log.h"
#include "utilities/stopsignals.h"

#include <QApplication>
#include <QTime>

namespace {

const char banner[] =
    "\r\n"
    "    _   _  _   _ ____  _   \r\n"
    "   /_\\ | || | | |__  |/ |  a4471 upgrader\r\n"
    "  / _ \\|_  _|_  _|/ / | |  RX / TX1 / TX2 firmware\r\n"
    " /_/ \\_\\ |_|  |_|/_/  |_|  \r\n";

// The notice of a second copy. It runs before the message handler is
// installed, so that this copy never touches the running copy's log file.
void tell_already_running()
{
    LanguageMsg texts;
    install_qt_translation(texts.load_configured_language());
    MessageBox::warning(nullptr, texts.btn_txt_message_box, texts.msg_already_running);
}

} // namespace

int run_application(int argc, char *argv[])
{
    // The window is drawn in device pixels at any display scaling: 1170 x 846
    // pixels with its fonts in pixels (window/windowshape.h), so that it fits a
    // 1920 x 1080 screen also at 150 %, where Qt's scaling would make it 1269
    // pixels high. Qt's scaling stays off even where the environment asks for it.
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    QApplication app(argc, argv);
    // From here on SIGTERM, SIGINT and SIGHUP come through the event loop
    // (below), and a closed standard output never ends the program.
    StopSignals *stop = StopSignals::install();
    // One copy per machine, before anything is logged or any device is
    // looked for, so that a second copy touches neither the running copy's
    // receiver nor its log file.
    const InstanceLock::State lock = InstanceLock::acquire();
    if (lock == InstanceLock::State::HeldElsewhere) {
        tell_already_running();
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
    return app.exec();
}
