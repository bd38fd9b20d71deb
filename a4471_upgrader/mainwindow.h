#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "languagemsg.h"

#include <QMainWindow>
#include <QPoint>
#include <QString>

namespace Ui {
class MainWindow;
}

class hid_api;
class Configs;
class QMouseEvent;

// The program's only window: versions of the receiver and both transmitters,
// the upgrade file's version, refresh, upgrade with progress, close.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

private slots:
    static int RecvHidUsbCmdHandler(int nRecvFlag, unsigned char u8Cmd, unsigned char *pu8Data,
                                    unsigned short u16Len, void *pUser);
    QString get_upg_file_path();
    void on_btn_dev_refresh_clicked();
    void on_btn_upg_ok_clicked();
    void on_btn_close_window_clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    friend class MainWindowTestAccess;

    Ui::MainWindow *ui;
    bool dragging = false;
    QPoint drag_offset;
    hid_api *hid = nullptr;
    QString version_text;
    QString upg_file_version;
    QString upg_file_path;
    qint32 language_index = 0;
    Configs *configs = nullptr;
    LanguageMsg ui_texts;
};

#endif // MAINWINDOW_H
