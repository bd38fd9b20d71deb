#ifndef TESTACCESS_H
#define TESTACCESS_H

// The tests' one way into the program's private state and seams. The classes
// below name TestAccess as their friend; nothing else is reachable this way.

#include "devicewatch.h"
#include "mainwindow.h"
#include "process/devicecheck.h"
#include "utilities/configs.h"

#include <QPoint>
#include <QString>

class TestAccess
{
public:
    // The settings object: puts `replacement` in place of the single one and
    // hands back the previous one (the caller owns it); with nullptr the next
    // Configs::get_instance() reads the current directory afresh.
    static Configs *replace_configs(Configs *replacement) { return Configs::replace_instance(replacement); }

    // The port names the headset scan goes through; an empty function goes
    // back to the machine's serial ports.
    static void set_port_list(DeviceCheck::PortListSource source)
    {
        DeviceCheck::set_port_list_source(std::move(source));
    }

    // A notification of the platform to a device watch, as a plug brings one
    // per interface.
    static void notify(DeviceWatch &watch) { watch.notified(); }

    // The settings object a text table reads its languages from.
    static void set_configs(LanguageMsg &texts, Configs *configs) { texts.configs = configs; }

    // The main window.
    static bool dragging(const MainWindow &w) { return w.dragging; }
    static QPoint drag_offset(const MainWindow &w) { return w.drag_offset; }
    static QString file_path(const MainWindow &w) { return w.upg_file_path; }
    static QString file_version(const MainWindow &w) { return w.upg_file_version; }
    static QString version_text(const MainWindow &w) { return w.version_text; }
    static qint32 language(const MainWindow &w) { return w.language_index; }
    static Configs *configs(const MainWindow &w) { return w.configs; }
    static const LanguageMsg &texts(const MainWindow &w) { return w.ui_texts; }
    // Fits the window to a screen whose free area is `available`.
    static void fit_to(MainWindow &w, const QSize &available) { w.fit_to(available); }
    // The receive handler the window gives its link.
    static int receive_handler(int flag, unsigned char cmd, unsigned char *data, unsigned short len, void *user)
    {
        return MainWindow::RecvHidUsbCmdHandler(flag, cmd, data, len, user);
    }
};

#endif // TESTACCESS_H
