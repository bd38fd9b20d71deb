#include "app.h"

#include "languagemsg.h"
#include "loghandler.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "qttranslation.h"
#include "utilities/log.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QTime>

#include <memory>

namespace {

const char banner[] =
    "\r\n"
    "    _   _  _   _ ____  _   \r\n"
    "   /_\\ | || | | |__  |/ |  a4471 upgrader\r\n"
    "  / _ \\|_  _|_  _|/ / | |  RX / TX1 / TX2 firmware\r\n"
    " /_/ \\_\\ |_|  |_|/_/  |_|  \r\n";

// Name of the lock file in the temporary folder that one running copy holds.
const char instance_lock_name[] = "a4471_upgrader.lock";

// The lock of the running copy. Static, so that it is released (and its file
// removed) also when the close button ends the process with exit().
std::unique_ptr<QLockFile> &instance_lock()
{
    static std::unique_ptr<QLockFile> lock;
    return lock;
}

// Takes the lock that lets one copy of the program run on this machine. Two
// copies would talk to the same receiver at once and write the same log file.
// A lock left behind by a copy that crashed is taken over (its process no
// longer runs). Returns false only when another copy holds the lock.
bool take_instance_lock(QLockFile::LockError *error)
{
    auto lock = std::make_unique<QLockFile>(QDir::tempPath() + QLatin1Char('/') +
                                            QLatin1String(instance_lock_name));
    // An upgrade runs for minutes: a lock must never go stale by age, only
    // when the process that holds it is gone.
    lock->setStaleLockTime(0);
    const bool locked = lock->tryLock(0);
    *error = lock->error();
    if (locked)
        instance_lock() = std::move(lock);
    return locked || *error != QLockFile::LockFailedError;
}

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
    // pixels with its fonts in pixels (windowshape.h), so that it fits a
    // 1920 x 1080 screen also at 150 %, where Qt's scaling would make it 1269
    // pixels high. Qt's scaling stays off even where the environment asks for it.
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    QApplication app(argc, argv);
    QLockFile::LockError lock_error = QLockFile::NoError;
    if (!take_instance_lock(&lock_error)) {
        tell_already_running();
        return 2;
    }
    install_log_handler();
    if (lock_error != QLockFile::NoError)
        LOG_STMT() << "single-copy lock not taken, error = " << int(lock_error) << QDir::tempPath();

    MainWindow window;

    LOG_PLAIN() << banner << "app build  time is " << __DATE__ << __TIME__ << LOG_BANNER_MARKER << Qt::endl;
    LOG_STMT() << "app start" << Qt::endl << "start time:" << QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));

    window.show();
    return app.exec();
}
