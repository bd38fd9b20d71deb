#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "languagemsg.h"
#include "process/jobtimeline.h"
#include "process/statusthrottle.h"
#include "process/upgradeflow.h"
#include "process/upgraderunner.h"
#include "process/versionquery.h"

#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace Ui {
class MainWindow;
}

class Configs;
class DeviceWatch;
class QCloseEvent;
class QLabel;
struct UpgradeStatus;
class QMessageBox;
class QMouseEvent;
class QDragEnterEvent;
class QDropEvent;
class QKeyEvent;
class QMimeData;
class QPushButton;
class QScreen;
class BarFigure;
class ProgressScale;
class QShowEvent;

// The program's only window: versions of the receiver and both transmitters,
// the upgrade file's version, refresh, upgrade with progress, close.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // A request to stop from outside (a signal, named for the log): while an
    // upgrade job runs it is kept until the job ends, and the program then
    // ends as by the close button; returns true. Otherwise returns false and
    // the caller ends the program.
    bool stop_after_job(const QString &why);

    // The size of the background's label once the window is fitted to a
    // free area of `available`.
    static QSize background_size_for(const QSize &available);

private slots:
    static int RecvHidUsbCmdHandler(int nRecvFlag, unsigned char u8Cmd, unsigned char *pu8Data,
                                    unsigned short u16Len, void *pUser);
    QString get_upg_file_path();
    void on_btn_dev_refresh_clicked();
    void on_btn_upg_ok_clicked();
    void on_btn_close_window_clicked();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    // Esc does what the close button does.
    void keyPressEvent(QKeyEvent *event) override;
    // One .bin file dropped onto the window is chosen as the firmware file.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // Keeps the focus on a button that was disabled for a while (see the
    // constructor); notes the window's first frame.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void after_first_frame();
    void show_background();
    friend class TestAccess;

    // Reads the three versions into the rows, as the refresh button does
    // (both buttons disabled meanwhile):
    // 0 when the receiver was opened (rows of devices that did not answer
    // keep their not-connected texts), -1 when it could not be opened,
    // HID_OPEN_MULTIPLE_RECEIVERS when more than one receiver is plugged in
    // (then nothing is sent to any device).
    int read_device_versions();
    void ask_to_quit();
    void quit_during_upgrade();
    // The job's progress: the four steps, and every status in between.
    void show_progress(int values);
    void set_bar(int percent);
    // The status line; `spoken`: screen readers are told of the change.
    void set_status(const QString &text, bool spoken);
    // The job's outcome on the status line, announced as an alert.
    void announce(const OutcomeText &said);
    // The question before a downgrade: true for Yes.
    bool ask_downgrade(const QList<Downgrade> &older);
    // Enables the buttons for what the window can do now.
    void update_buttons();
    void show_status(const UpgradeStatus &status);
    // The rows: a reading's versions, or the not-connected texts.
    void show_versions(const DeviceVersions &versions);
    // After a successful job, the check of the upgraded devices.
    void show_verification(const QList<DeviceOutcome> &outcomes);
    // Marks the device being worked on in the picture; -1 clears the mark.
    void mark_device(int device);

    Ui::MainWindow *ui;
    bool dragging = false;
    QPoint drag_offset;
    QString version_text;
    // The versions the rows show.
    DeviceVersions shown_versions;
    QString upg_file_version;
    QString upg_file_path;
    qint32 language_index = 0;
    Configs *configs = nullptr;
    LanguageMsg ui_texts;
    // True while an upgrade job runs: closing then asks first.
    bool upgrade_running = false;
    // A stop requested during the job: the program ends when the job does.
    bool stop_pending = false;
    // True while the versions are read (the reading processes events).
    bool reading_versions = false;
    // True from the press of 升级 to the end of its notice.
    bool job_active = false;
    // The job's statuses drawn: each new step (which screen readers are told
    // of) and within a step at most 25 a second.
    StatusThrottle status_throttle{40000};  // microseconds
    // The notice of a missing firmware file, shown once the window is.
    QString missing_file_notice;
    bool shown_before = false;
    // The background's first paint, and what waits for it (after_first_frame).
    bool first_frame_drawn = false;
    bool icon_set = false;
    // The status line of the upgrade card and the mark over the device picture.
    QLabel *lb_upg_status = nullptr;
    QLabel *lb_device_mark = nullptr;
    QLabel *lb_upg_file_hint = nullptr;
    // Chooses another firmware file; enabled whenever the window is idle.
    QPushButton *btn_choose_file = nullptr;
    // A button that lost the focus because it was disabled gets it back
    // when it is enabled again.
    QPointer<QWidget> focus_to_restore;

    // The file dialog of the file button.
    void choose_firmware_file();
    // Takes `path` as the firmware file when its name carries a version;
    // otherwise says so and keeps the file chosen before. Returns whether it
    // was taken.
    bool take_firmware_file(const QString &path);
    // The line under the file's version: the file's name, or the not-found text.
    void show_firmware_file();
    // The one .bin file a drag carries, or an empty string.
    static QString dropped_firmware(const QMimeData *data);
    // Tab order, focus marks and what screen readers find.
    void set_up_keyboard_and_screen_readers();
    // The window's size on its screen: the design, shrunk to fit a smaller one.
    void fit_to(const QSize &available);
    void follow_screen();
    void watch_screen(QScreen *screen);
    void refit_to_screen();
    QList<QPair<QPointer<QWidget>, int>> bar_design_heights;
    bool fitted = false;
    // The texts over the picture (header, steps, warning strip).
    void set_up_furniture();
    QLabel *lb_header = nullptr;
    QLabel *lb_steps[3] = {nullptr, nullptr, nullptr};
    QLabel *lb_warning = nullptr;
    // The bar at rest and during a job: the scale of what the job spends its
    // time on, the bar's position on it, the figure over the bar.
    QString rest_text() const;
    void show_at_rest();
    JobTimeline show_scale(const UpgradePlan &plan);
    ProgressScale *progress_scale = nullptr;
    BarFigure *bar_figure = nullptr;
    JobProgress progress;
    // The status line shows the last job's outcome (until the next reading).
    bool showing_job_result = false;
    QPointer<QMessageBox> quit_question;

    // Following the receiver being plugged in and pulled out. A change seen
    // while the window is at work (a reading, a job, or a notice of either)
    // is only noted; the list of receivers when the work ends decides.
    void receivers_changed();
    void follow_plug(const QStringList &now);
    void work_started();
    void work_ended();
    DeviceWatch *device_watch = nullptr;
    // The receivers' paths as the window last followed them.
    QStringList receivers_seen;
    int work_depth = 0;
    bool plug_noted = false;
};

#endif // MAINWINDOW_H
