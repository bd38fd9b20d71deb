#include "app.h"

#include "loghandler.h"
#include "mainwindow.h"
#include "utilities/log.h"

#include <QApplication>
#include <QTime>

namespace {

const char banner[] =
    "\r\n"
    "    _   _  _   _ ____  _   \r\n"
    "   /_\\ | || | | |__  |/ |  a4471 upgrader\r\n"
    "  / _ \\|_  _|_  _|/ / | |  RX / TX1 / TX2 firmware\r\n"
    " /_/ \\_\\ |_|  |_|/_/  |_|  \r\n";

} // namespace

int run_application(int argc, char *argv[])
{
    QApplication app(argc, argv);
    install_log_handler();

    MainWindow window;

    LOG_PLAIN() << banner << "app build  time is " << __DATE__ << __TIME__ << LOG_BANNER_MARKER << Qt::endl;
    LOG_STMT() << "app start" << Qt::endl << "start time:" << QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));

    window.show();
    return app.exec();
}
