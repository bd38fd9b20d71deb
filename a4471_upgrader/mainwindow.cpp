#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "devicewatch.h"
#include "hid_api.h"
#include "window/messagebox.h"
#include "receiver_protocol.h"
#include "process/deviceupgrade.h"
#include "process/jobtimeline.h"
#include "process/upgradeplan.h"
#include "window/progressscale.h"
#include "process/statustext.h"
#include "process/upgradeflow.h"
#include "process/upgraderunner.h"
#include "process/versionquery.h"
#include "window/qttranslation.h"
#include "window/shutdownblock.h"
#include "window/windowshape.h"
#include "window/appicon.h"
#include "window/filechoice.h"
#include "window/windowaccessibility.h"
#include "window/windowpictures.h"
#include "utilities/clock.h"
#include "utilities/configs.h"
#include "utilities/firmwarefile.h"
#include "utilities/instancelock.h"
#include "utilities/log.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QEventLoop>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <QUrl>
#include <QLabel>
#include <QDir>
#include <QGuiApplication>
#include <QSessionManager>
#include <QFileInfo>
#include <QMessageBox>
#include <QMouseEvent>
#include <QShowEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <memory>

// The images live in the core library's resources. A static library's resource
// object is only linked in when something refers to it, so register it here,
// once, before the first form is set up.
static bool register_pictures()
{
    Q_INIT_RESOURCE(a4471_upgrader);
    return true;
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent),
      ui(new Ui::MainWindow),
      dragging(false),
      drag_offset(0, 0)
{
    static const bool pictures_registered = register_pictures();
    Q_UNUSED(pictures_registered);

    // Fonts in pixels, so that display scaling does not grow texts out of
    // their fixed-size widgets; the style sheets' "em" needs it before the form.
    use_pixel_application_font();
    ui->setupUi(this);

    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    ui->lb_dev_cur_rx2_ver_status_2->hide();
    // The tool's own version, from the project's version in the build.
    ui->lb_top_pan_show_tool_ver->setText(QStringLiteral(A4471_TOOL_VERSION));

    LOG_STMT() << "1111111111111111111";

    configs = Configs::get_instance();
    language_index = ui_texts.load_configured_language();
    install_qt_translation(language_index);

    ui->lb_dev_cur_rx_ver->setText(ui_texts.lb_dev_cur_rx_ver);
    ui->lb_dev_cur_tx1_ver->setText(ui_texts.lb_dev_cur_tx1_ver);
    ui->lb_dev_cur_tx2_ver->setText(ui_texts.lb_dev_cur_tx2_ver);
    ui->lb_dev_cur_rx_ver_status->setText(ui_texts.lb_dev_cur_rx_ver_status);
    ui->lb_dev_cur_tx1_ver_status->setText(ui_texts.lb_dev_cur_tx1_ver_status);
    ui->lb_dev_cur_tx2_ver_status->setText(ui_texts.lb_dev_cur_tx2_ver_status);
    ui->lb_dev_upg_tx_ver->setText(ui_texts.lb_dev_upg_tx_ver);
    ui->lb_dev_upg_ver_status->setText(ui_texts.lb_dev_upg_ver_status);
    ui->btn_dev_refresh->setText(ui_texts.btn_dev_refresh);
    ui->btn_upg_ok->setText(ui_texts.btn_upg_ok);

    set_up_furniture();

    // The status line, between the card's head and the bar.
    lb_upg_status = new QLabel(ui->page);
    lb_upg_status->setObjectName(QStringLiteral("lb_upg_status"));
    lb_upg_status->setGeometry(50, 70, 787, 32);
    QFont status_font = ui->btn_upg_ok->font();
    status_font.setBold(false);
    status_font.setPointSize(12);
    lb_upg_status->setFont(status_font);
    lb_upg_status->setStyleSheet(QStringLiteral("color: #2b3a4a; background: transparent;"));
    // The mark over the device being upgraded, in the device picture.
    // A child of the background, so that the form's own widgets stay as they are.
    lb_device_mark = new QLabel(ui->lb_background);
    lb_device_mark->setObjectName(QStringLiteral("lb_device_mark"));
    lb_device_mark->setStyleSheet(QStringLiteral(
        "border: 3px solid #1e88e5; border-radius: 14px; background: rgba(30, 136, 229, 40);"));
    lb_device_mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    lb_device_mark->hide();
    // The file that was found (or the not-found text), beside the picture's file icon.
    lb_upg_file_hint = new QLabel(ui->centralWidget);
    lb_upg_file_hint->setObjectName(QStringLiteral("lb_upg_file_hint"));
    lb_upg_file_hint->setGeometry(502, 206, 292, 24);
    lb_upg_file_hint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont hint_font = status_font;
    hint_font.setPointSize(9);
    lb_upg_file_hint->setFont(hint_font);
    lb_upg_file_hint->setStyleSheet(QStringLiteral("color: #7b8a9c; background: transparent;"));
    // At the end of that line, the button that chooses another file, drawn as
    // a link; its place is set once the fonts are in pixels.
    btn_choose_file = new QPushButton(ui->centralWidget);
    btn_choose_file->setObjectName(QStringLiteral("btn_choose_file"));
    btn_choose_file->setText(ui_texts.btn_choose_file);
    btn_choose_file->setFont(hint_font);
    btn_choose_file->setCursor(Qt::PointingHandCursor);
    btn_choose_file->setStyleSheet(QStringLiteral(
        "QPushButton{ color: #1e88e5; background: transparent; border: 1px solid transparent;"
        " border-radius: 4px; padding: 0px 6px; }\n"
        "QPushButton:hover{ text-decoration: underline; }\n"
        "QPushButton:pressed{ color: rgb(21,143,216); }\n"
        "QPushButton:disabled{ color: #a0abb8; }\n"
        "QPushButton:focus{ border: 2px solid rgb(21,143,216); padding: 0px 5px; outline: none; }"));
    connect(btn_choose_file, &QPushButton::clicked, this, &MainWindow::choose_firmware_file);
    setAcceptDrops(true);

    // The scale under the bar, over the bar's inside (the bar's border is 2
    // pixels), and the bar's figure.
    const QRect bar = ui->pb_dev_upg_progress->geometry();
    progress_scale = new ProgressScale(ui->page);
    progress_scale->setObjectName(QStringLiteral("progress_scale"));
    progress_scale->setGeometry(bar.x() + 2, bar.bottom() + 3, bar.width() - 4, 18);
    QFont scale_font = progress_scale->font();
    scale_font.setPixelSize(12);
    progress_scale->setFont(scale_font);
    bar_figure = new BarFigure(ui->pb_dev_upg_progress);
    bar_figure->setObjectName(QStringLiteral("bar_figure"));
    QFont figure_font = bar_figure->font();
    figure_font.setPixelSize(14);
    figure_font.setBold(true);
    bar_figure->setFont(figure_font);

    use_pixel_fonts(this);
    set_up_keyboard_and_screen_readers();
    keep_window_shape(this, ui->lb_background);
    // The empty bars' heights at the design size: they shrink with the rest.
    for (QWidget *bar : {static_cast<QWidget *>(ui->menuBar), static_cast<QWidget *>(ui->mainToolBar),
                         static_cast<QWidget *>(ui->statusBar)})
        bar_design_heights << qMakePair(QPointer<QWidget>(bar), bar->height());
    fit_to(screen_area(QGuiApplication::primaryScreen()));

#ifndef QT_NO_SESSIONMANAGER
    // A log-off or shutdown asked by the desktop session waits for no one: it
    // is refused while a job runs (the job then runs to its end).
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &manager) {
            if (!upgrade_running)
                return;
            LOG_STMT() << "session end refused: upgrading";
            manager.cancel();
        });
    }
#endif

    get_upg_file_path();
    show_at_rest();

    // The receivers there now are what the first reading finds; plugs and
    // pulls after it are followed.
    device_watch = new DeviceWatch(this);
    receivers_seen = device_watch->receivers();
    connect(device_watch, &DeviceWatch::changed, this, &MainWindow::receivers_changed);
}

MainWindow::~MainWindow()
{
    delete ui;
}

// Receive callback of the refresh's link. Replies are taken by polling, so
// this only notes a version reply.
int MainWindow::RecvHidUsbCmdHandler(int nRecvFlag, unsigned char u8Cmd, unsigned char *pu8Data,
                                     unsigned short u16Len, void *pUser)
{
    Q_UNUSED(pu8Data);
    Q_UNUSED(u16Len);
    Q_UNUSED(pUser);
    if (nRecvFlag == 0 && u8Cmd == receiver_protocol::kReplyRxVersion)
        LOG_STMT() << "GetVersion!!!!!!!!!!!!!!!";
    return 0;
}

// Looks for the firmware file in "ini" below the current directory (see
// find_firmware): the first file whose name begins with its version and ends
// in ".bin". Without one, the file row says so, and a notice over the shown
// window says where the file was looked for and which entries were passed over.
QString MainWindow::get_upg_file_path()
{
    const FirmwareChoice found = find_firmware_in_ini(QDir::currentPath());
    upg_file_path = found.path;
    upg_file_version = found.version;
    ui->lb_dev_upg_ver_status->setText(found.found() ? upg_file_version : ui_texts.status_no_file);
    show_firmware_file();

    missing_file_notice.clear();
    if (!found.found()) {
        missing_file_notice = ui_texts.msg_no_upg_file + QLatin1Char('\n') + ui_texts.msg_file_looked_in.arg(found.refusal.detail);
        if (!found.skipped.isEmpty())
            missing_file_notice +=
                QLatin1Char('\n') + ui_texts.msg_skipped_files.arg(found.skipped.join(QStringLiteral(", ")));
    }
    return upg_file_path;
}

namespace {

const char kFileNameProperty[] = "firmware_file_name";
// What screen readers are told the status line says.
const char kStatusSpokenProperty[] = "status_spoken";

} // namespace

void MainWindow::show_firmware_file()
{
    const bool found = !upg_file_path.isEmpty();
    const QString hint = found ? QFileInfo(upg_file_path).fileName() : ui_texts.status_no_file;
    // Screen readers are told the whole name, whatever the line has room for.
    lb_upg_file_hint->setProperty(kFileNameProperty, hint);
    lb_upg_file_hint->setText(lb_upg_file_hint->fontMetrics().elidedText(hint, Qt::ElideMiddle,
                                                                         lb_upg_file_hint->width()));
    lb_upg_file_hint->setToolTip(found ? upg_file_path : QString());
}

// Another firmware file, chosen in a dialog that starts in the folder of the
// file taken so far (or in "ini"). It holds until the program ends; the
// settings are not written. The dialog and a notice about the name are work
// as a reading is: a receiver plugged in meanwhile is read after them.
void MainWindow::choose_firmware_file()
{
    if (!btn_choose_file->isEnabled())
        return;
    const QString folder = upg_file_path.isEmpty() ? QDir::cleanPath(QDir::currentPath() + QStringLiteral("/ini"))
                                                   : QFileInfo(upg_file_path).absolutePath();
    work_started();
    const QString path = FileChoice::open_file(this, ui_texts.file_dialog_title,
                                               ui_texts.file_dialog_filter + QStringLiteral(" (*.bin)"), folder);
    if (!path.isEmpty())
        take_firmware_file(path);
    work_ended();
}

// The same names as in the "ini" folder: the version the name begins with,
// and ".bin" at its end. The file itself is checked at 升级, as the folder's.
bool MainWindow::take_firmware_file(const QString &path)
{
    const FirmwareChoice chosen = firmware_named(path);
    if (!chosen.found()) {
        LOG_STMT() << "firmware file not taken:" << QFileInfo(path).absoluteFilePath() << chosen.refusal.code();
        // A name without a version says so; a file that cannot be used says why.
        const QString why = chosen.refusal.detail.isEmpty()
                                ? ui_texts.msg_no_version_in_name.arg(QFileInfo(path).fileName())
                                : reason_text(ui_texts, chosen.refusal);
        MessageBox::warning(this, ui_texts.btn_txt_message_box, why);
        return false;
    }
    upg_file_path = chosen.path;
    upg_file_version = chosen.version;
    LOG_STMT() << "firmware file chosen:" << upg_file_path << "version" << upg_file_version;
    ui->lb_dev_upg_ver_status->setText(upg_file_version);
    show_firmware_file();
    // The last job's outcome stays until a reading; otherwise the line and
    // the scale follow the file.
    if (!showing_job_result)
        show_at_rest();
    return true;
}

QString MainWindow::dropped_firmware(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return QString();
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return QString();
    const QString path = urls.first().toLocalFile();
    return path.endsWith(QStringLiteral(".bin"), Qt::CaseInsensitive) ? path : QString();
}

// A drag is taken only when it carries one .bin file and a file may be
// chosen (not while a job runs); anything else shows as refused.
void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (btn_choose_file->isEnabled() && !dropped_firmware(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainWindow::dropEvent(QDropEvent *event)
{
    const QString path = dropped_firmware(event->mimeData());
    if (path.isEmpty() || !btn_choose_file->isEnabled()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The drag ends first; a notice about the name comes after it.
    QTimer::singleShot(0, this, [this, path] {
        if (!btn_choose_file->isEnabled())
            return;
        work_started();
        take_firmware_file(path);
        work_ended();
    });
}

// The texts over the picture, in the interface language: the header, the
// caption of the tool's version, the guide's three steps and the warning
// strip. The picture draws only what goes around them. The form's black strip
// over the upgrade card stays hidden: the picture draws the card's head.
void MainWindow::set_up_furniture()
{
    ui->label_2->hide();
    // The picture comes when the window is fitted to its screen: it is
    // decoded on another thread meanwhile. Its first frame is the window's:
    // what can wait until then waits.
    ui->lb_background->installEventFilter(this);

    const auto text = [this](const char *name, const QRect &place, int pixels, int weight, const char *colour,
                             const QString &words, Qt::Alignment align, bool wrap) {
        auto *label = new QLabel(ui->centralWidget);
        label->setObjectName(QLatin1String(name));
        label->setGeometry(place);
        QFont f = label->font();
        f.setPixelSize(pixels);
        f.setWeight(weight);
        label->setFont(f);
        label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(colour)));
        label->setAlignment(align);
        label->setWordWrap(wrap);
        label->setText(words);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        return label;
    };
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    lb_header = text("lb_header", QRect(94, 8, 600, 36), 19, QFont::Bold, "#ffffff", ui_texts.window_title, left, false);
    text("lb_tool_version_caption", QRect(690, 10, 184, 27), 12, QFont::DemiBold, "#a9bbd1", ui_texts.lb_tool_version,
         Qt::AlignRight | Qt::AlignVCenter, false);
    // Each step right of its numbered circle (centres at x 118, 463 and 808, y 598).
    const QString steps[] = {ui_texts.lb_step_1, ui_texts.lb_step_2, ui_texts.lb_step_3};
    const char *const step_names[] = {"lb_step_1", "lb_step_2", "lb_step_3"};
    for (int i = 0; i < 3; ++i)
        lb_steps[i] = text(step_names[i], QRect(118 + 345 * i + 26, 576, 262, 44), 13, QFont::Normal, "#14202e",
                           steps[i], left, true);
    lb_warning = text("lb_warning", QRect(158, 661, 896, 56), 15, QFont::DemiBold, "#7a4b00", ui_texts.lb_warning,
                      left, true);
}

// The status line at rest says what 升级 can do with what the window knows.
QString MainWindow::rest_text() const
{
    return ::rest_text(ui_texts, rest_state(shown_versions, upg_file_version), QFileInfo(upg_file_path).fileName());
}

// The window after a reading, or with another file: no job's bar or check,
// the status line at rest, the scale of what 升级 would do now, and 升级
// enabled only when it would do something.
void MainWindow::show_at_rest()
{
    showing_job_result = false;
    progress.reset();
    set_bar(0);
    set_status(rest_text(), true);
    const RestState state = rest_state(shown_versions, upg_file_version);
    show_scale(state == RestState::Ready ? plan_upgrade(upg_file_version, shown_versions) : UpgradePlan());
    update_buttons();
}

// 升级 is enabled at rest only when it would do something; 刷新 and the file
// button whenever the window is not at work.
//
// A button about to be disabled hands the focus on first, so that Qt does not
// pass it along the tab chain to 关闭 (where the next Enter would ask to
// quit): to the bar while the window is at work, else to the next step (the
// file button without a file, 刷新 otherwise).
void MainWindow::update_buttons()
{
    const bool idle = !reading_versions && !upgrade_running && !job_active;
    const RestState state = rest_state(shown_versions, upg_file_version);
    const bool upgrade = idle && can_upgrade(state);
    QProgressBar *bar = ui->pb_dev_upg_progress;
    QWidget *next_step = state == RestState::NoFile ? static_cast<QWidget *>(btn_choose_file) : ui->btn_dev_refresh;
    QWidget *focused = focusWidget();
    const bool losing = (focused == ui->btn_upg_ok && !upgrade) ||
                        ((focused == ui->btn_dev_refresh || focused == btn_choose_file) && !idle);
    if (!idle) {
        bar->setFocusPolicy(Qt::StrongFocus);
        if (losing)
            bar->setFocus(Qt::OtherFocusReason);
    }
    ui->btn_dev_refresh->setEnabled(idle);
    btn_choose_file->setEnabled(idle);
    if (idle && losing && focused == ui->btn_upg_ok)
        next_step->setFocus(Qt::OtherFocusReason);
    ui->btn_upg_ok->setEnabled(upgrade);
    if (idle && bar->focusPolicy() != Qt::NoFocus) {
        // The work is over: the focus goes back to where it was, or to the next step.
        if (bar->hasFocus() || focusWidget() == bar)
            (focus_to_restore && focus_to_restore->isEnabled() ? focus_to_restore.data() : next_step)
                ->setFocus(Qt::OtherFocusReason);
        bar->setFocusPolicy(Qt::NoFocus);
    }
}

// The status line; screen readers hear of it when `spoken` (a step, an
// outcome, the rest state), not at every count of a transfer.
void MainWindow::set_status(const QString &text, bool spoken)
{
    lb_upg_status->setText(text);
    if (!spoken || lb_upg_status->property(kStatusSpokenProperty).toString() == text)
        return;
    lb_upg_status->setProperty(kStatusSpokenProperty, text);
    QAccessibleEvent changed(lb_upg_status, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
}

JobTimeline MainWindow::show_scale(const UpgradePlan &plan)
{
    const QString pause_30 = ui_texts.scale_pause.arg(30);
    const QString pause_60 = ui_texts.scale_pause.arg(60);
    double min_share = 0;
    for (const QString &label : {QStringLiteral("TX1"), QStringLiteral("TX2"), QStringLiteral("RX"), pause_30, pause_60})
        min_share = qMax(min_share, progress_scale->share_for(label));
    const JobTimeline timeline(plan, upg_file_path.isEmpty() ? 0 : QFileInfo(upg_file_path).size(), min_share);
    QVector<ProgressScale::Span> spans;
    for (const TimelineSection &s : timeline.sections()) {
        ProgressScale::Span span;
        span.start = s.start;
        span.end = s.end;
        span.pause = s.pause;
        span.label = s.pause ? ui_texts.scale_pause.arg(s.expected_msec / 1000) : device_name(s.device);
        spans << span;
    }
    progress_scale->set_spans(spans);
    return timeline;
}

// The four buttons in the order they are read, the content from top to
// bottom and then the close button of the header; each shows a mark in the
// window's blue while it has the focus. Screen readers find the values named
// by their rows, the bar and the status line by what they are, and neither
// the picture, its decorations nor the form's empty bars.
void MainWindow::set_up_keyboard_and_screen_readers()
{
    setWindowTitle(ui_texts.window_title);

    // The file line: the file's name, then the button at its right end.
    const QRect line = lb_upg_file_hint->geometry();
    // The padding and 8 pixels to spare: a shrunk font is rounded to whole
    // pixels and may come out a little wider than its share.
    const int button_width = btn_choose_file->fontMetrics().horizontalAdvance(btn_choose_file->text()) + 2 * 8 + 8;
    btn_choose_file->setGeometry(line.right() + 1 - button_width, line.y(), button_width, line.height());
    lb_upg_file_hint->resize(qMax(0, btn_choose_file->x() - 6 - line.x()), line.height());

    const QString focus_mark =
        QStringLiteral("\nQPushButton:focus{\nborder-style: solid;\nborder-width: 2px;\n"
                       "border-color: rgb(21,143,216);\npadding: 5px;\noutline: none;\n}");
    for (QPushButton *white : {ui->btn_dev_refresh, ui->btn_upg_ok})
        white->setStyleSheet(white->styleSheet() + focus_mark);
    ui->btn_close_window->setStyleSheet(ui->btn_close_window->styleSheet() +
                                        QStringLiteral("\nQPushButton:focus{\nborder-width: 3px;\n"
                                                       "border-color: rgb(120,196,242);\noutline: none;\n}"));

    for (QPushButton *b : {ui->btn_dev_refresh, btn_choose_file, ui->btn_upg_ok, ui->btn_close_window}) {
        b->setFocusPolicy(Qt::StrongFocus);
        // Enter presses the focused button, as Space does.
        b->setAutoDefault(true);
        b->installEventFilter(this);
    }
    setTabOrder(ui->btn_dev_refresh, btn_choose_file);
    setTabOrder(btn_choose_file, ui->btn_upg_ok);
    setTabOrder(ui->btn_upg_ok, ui->btn_close_window);
    // The form's empty bars stay where they are (the window's shape rests on
    // them) but take no focus.
    for (QWidget *bar : {static_cast<QWidget *>(ui->menuBar), static_cast<QWidget *>(ui->mainToolBar),
                         static_cast<QWidget *>(ui->statusBar)}) {
        bar->setFocusPolicy(Qt::NoFocus);
        for (QWidget *inside : bar->findChildren<QWidget *>())
            inside->setFocusPolicy(Qt::NoFocus);
    }

    using namespace window_accessibility;
    install();
    ui->btn_close_window->setAccessibleName(ui_texts.acc_close);
    ui->pb_dev_upg_progress->setAccessibleName(ui_texts.acc_progress);
    name_by_row(ui->lb_top_pan_show_tool_ver, ui_texts.acc_tool_version);
    name_by_row(ui->lb_dev_cur_rx_ver_status, ui_texts.acc_rx_row);
    name_by_row(ui->lb_dev_cur_tx1_ver_status, ui_texts.acc_tx1_row);
    name_by_row(ui->lb_dev_cur_tx2_ver_status, ui_texts.acc_tx2_row);
    name_by_row(ui->lb_dev_upg_ver_status, ui_texts.acc_file_row);
    name_by_row(lb_upg_file_hint, ui_texts.acc_file_name, kFileNameProperty);
    // The status line is spoken at its steps, not at each count of a transfer:
    // its accessible name is set, so that the label's own changes are not announced.
    name_by_row(lb_upg_status, ui_texts.acc_status, kStatusSpokenProperty);
    lb_upg_status->setAccessibleName(ui_texts.acc_status);
    // The bar takes the focus during a job (never 关闭) and says its value.
    ui->pb_dev_upg_progress->setFocusPolicy(Qt::NoFocus);
    set_group(this, {ui->centralWidget}, QAccessible::Window);
    set_group(ui->centralWidget,
              {ui->lb_top_pan_show_tool_ver, ui->lb_dev_cur_rx_ver_status, ui->lb_dev_cur_tx1_ver_status,
               ui->lb_dev_cur_tx2_ver_status, ui->btn_dev_refresh, ui->lb_dev_upg_ver_status, lb_upg_file_hint,
               btn_choose_file, ui->page, lb_steps[0], lb_steps[1], lb_steps[2], lb_warning, ui->btn_close_window},
              QAccessible::Grouping, ui_texts.acc_devices_group);
    set_group(ui->page, {lb_upg_status, ui->pb_dev_upg_progress, ui->btn_upg_ok}, QAccessible::Grouping,
              ui_texts.acc_upgrade_group);
}

// The file can be chosen whenever the window is idle. A button that loses
// the focus because it is disabled (the reading, a job) has it back when it is
// enabled again, unless the user has moved it since: by Tab or a click, or to
// a button when the one to restore could take it. (升级 may stay disabled at
// rest; the user's own moves meanwhile are where the focus stays.)
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->lb_background) {
        if (event->type() == QEvent::Paint && !first_frame_drawn) {
            first_frame_drawn = true;
            // After this frame is on screen, not within it.
            QTimer::singleShot(0, this, &MainWindow::after_first_frame);
        }
        return QMainWindow::eventFilter(watched, event);
    }
    if (watched->isWidgetType()) {
        auto *w = static_cast<QWidget *>(watched);
        if (event->type() == QEvent::FocusIn) {
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            const bool users_move = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                                    reason == Qt::MouseFocusReason || reason == Qt::ShortcutFocusReason;
            if (users_move || !focus_to_restore || focus_to_restore->isEnabled())
                focus_to_restore = w;
        } else if (event->type() == QEvent::EnabledChange) {
            if (w->isEnabled() && focus_to_restore == w && focusWidget() != w)
                w->setFocus(Qt::OtherFocusReason);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        on_btn_close_window_clicked();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// Asks transmitter 1, transmitter 2 and the receiver for their firmware
// versions, in that order, and shows them in the version rows. A transmitter
// that answers V1.0.0.0 is not connected; its row keeps the not-connected text.
void MainWindow::on_btn_dev_refresh_clicked()
{
    work_started();
    if (read_device_versions() == HID_OPEN_MULTIPLE_RECEIVERS)
        MessageBox::warning(this, ui_texts.btn_txt_message_box, ui_texts.msg_multiple_receivers);
    work_ended();
}

void MainWindow::work_started()
{
    ++work_depth;
}

// A change noted during the work is followed once the window is idle again,
// from the event loop (never from inside the work's own calls).
void MainWindow::work_ended()
{
    if (--work_depth > 0 || !plug_noted)
        return;
    QTimer::singleShot(0, this, [this] {
        if (work_depth == 0 && !reading_versions && !upgrade_running && plug_noted)
            follow_plug(DeviceWatch::list_now());
    });
}

void MainWindow::receivers_changed()
{
    if (work_depth > 0 || reading_versions || upgrade_running) {
        plug_noted = true;
        return;
    }
    follow_plug(device_watch->receivers());
}

// The receivers now, against those last followed: none left resets the rows
// and says so; one (or more) newly there is read as at the first show, and
// more than one gets the refresh's notice. Nothing else is sent.
void MainWindow::follow_plug(const QStringList &now)
{
    plug_noted = false;
    if (now == receivers_seen)
        return;
    receivers_seen = now;
    if (now.isEmpty()) {
        LOG_STMT() << "receiver removed";
        show_versions(DeviceVersions());
        show_at_rest();
        set_status(ui_texts.status_receiver_removed + QStringLiteral("  ") + rest_text(), true);
        return;
    }
    LOG_STMT() << "receivers plugged in:" << now.size();
    on_btn_dev_refresh_clicked();
}

int MainWindow::read_device_versions()
{
    if (reading_versions)
        return -1;
    reading_versions = true;
    // The reading processes events: nothing else may start meanwhile.
    update_buttons();
    show_versions(DeviceVersions());

    const DeviceVersions versions = VersionQuery(RecvHidUsbCmdHandler, this).read();
    show_versions(versions);
    reading_versions = false;
    // A new reading: the last job's bar and check no longer hold.
    show_at_rest();
    return versions.opened;
}

// The rows show a reading; a device that did not answer keeps its row's
// not-connected text.
void MainWindow::show_versions(const DeviceVersions &versions)
{
    shown_versions = versions;
    version_text = versions.last_decoded;
    ui->lb_dev_cur_rx_ver_status->setText(versions.rx.isEmpty() ? ui_texts.lb_dev_cur_rx_ver_status : versions.rx);
    ui->lb_dev_cur_tx1_ver_status->setText(versions.tx1.isEmpty() ? ui_texts.lb_dev_cur_tx1_ver_status
                                                                   : versions.tx1);
    ui->lb_dev_cur_tx2_ver_status->setText(versions.tx2.isEmpty() ? ui_texts.lb_dev_cur_tx2_ver_status
                                                                   : versions.tx2);
}

// Upgrades every device whose version differs from the file's version:
// transmitters first, then the receiver, with the progress in the bar, then
// waits for them to come back and checks their versions; the notice comes
// only after the check, and says why when the job failed. The engine's
// runner reads the versions afresh first, exactly as the refresh button reads
// them, so that the choice never rests on stale rows; a downgrade is asked
// first (No by default).
void MainWindow::on_btn_upg_ok_clicked()
{
    if (reading_versions || upgrade_running || job_active)
        return;

    // The whole job, its notices and its check included, is one piece of work.
    work_started();
    UpgradeRunner runner(upg_file_path, upg_file_version);
    runner.set_reply_callback(RecvHidUsbCmdHandler, this);
    std::unique_ptr<ShutdownBlock> session_stays;

    // The reading at the click: nothing else may start meanwhile. A job
    // refused before it reads (the lock, the file) leaves the rows as they were.
    job_active = true;
    reading_versions = true;
    update_buttons();
    const DeviceVersions shown_before = shown_versions;
    bool read = false;
    show_versions(DeviceVersions());
    connect(&runner, &UpgradeRunner::versions_read, this, [&](const DeviceVersions &versions) {
        read = true;
        show_versions(versions);
    });
    runner.set_downgrade_check([this](const QList<Downgrade> &older) { return ask_downgrade(older); });
    connect(&runner, &UpgradeRunner::planned, this, [&](const UpgradePlan &plan) {
        reading_versions = false;
        if (!plan.any())
            return;
        ui->btn_upg_ok->setText(ui_texts.btn_txt_btn_new_start_upg_ing);
        progress.reset(show_scale(plan));
        ui->pb_dev_upg_progress->setValue(0);
        set_status(QString(), false);
        status_throttle.reset();
        showing_job_result = true;
        upgrade_running = true;
        update_buttons();
        session_stays = std::make_unique<ShutdownBlock>(this, ui_texts.msg_quit_while_upgrading);
    });
    connect(&runner, &UpgradeRunner::burn_progress, this, &MainWindow::show_progress);
    connect(&runner, &UpgradeRunner::status_changed, this, &MainWindow::show_status);
    connect(&runner, &UpgradeRunner::job_ended, this, [&](int result) {
        session_stays.reset();
        mark_device(-1);
        // A question to quit that is still up has lost its reason.
        if (quit_question)
            quit_question->done(QMessageBox::No);
        // A stop asked during the job ends the program now: the check is left
        // out, and the job's rows are written before the program ends.
        if (stop_pending) {
            LOG_STMT() << "upgrade ended, result = " << result << "; stopping as asked";
            runner.skip_check();
        }
    });
    connect(&runner, &UpgradeRunner::verifying, this, [this] { set_status(ui_texts.status_verifying, true); });
    connect(&runner, &UpgradeRunner::check_waiting, this, [this](qint64 waited, qint64 limit) {
        set_status(check_text(ui_texts, waited, limit), false);
    });
    connect(&runner, &UpgradeRunner::verified, this, &MainWindow::show_verification);

    const JobResult result = runner.run();
    if (stop_pending) {
        LOG_STMT() << "close window";
        std::exit(0);
    }
    reading_versions = false;
    upgrade_running = false;
    job_active = false;
    progress_scale->set_current(-1);
    if (!read)
        show_versions(shown_before);
    // The job's own restarts (receivers leaving and coming back) are part of
    // its check: the receivers there now are the ones the window follows.
    receivers_seen = DeviceWatch::list_now();
    plug_noted = false;
    // None left (pulled out during the job, or not back from its restart):
    // the rows no longer hold; the outcome stays on the status line.
    if (receivers_seen.isEmpty() && shown_versions.opened >= 0)
        show_versions(DeviceVersions());

    ui->btn_upg_ok->setText(ui_texts.btn_upg_ok);
    const OutcomeText said = outcome_text(ui_texts, result, runner);
    switch (result) {
    case JobResult::Declined:
        // The user kept the devices as they are: back at rest.
        show_at_rest();
        break;
    case JobResult::NothingToDo:
        // Nothing was written: the last job's bar and check are gone with the reading.
        show_at_rest();
        announce(said);
        MessageBox::information(this, ui_texts.btn_txt_message_box, said.title);
        break;
    case JobResult::NoReceiver:
    case JobResult::SeveralReceivers:
    case JobResult::Refused:
        // No job ran: the window at rest, and why nothing was done.
        show_at_rest();
        set_status(said.detail, true);
        announce(said);
        MessageBox::warning(this, ui_texts.btn_txt_message_box, said.detail);
        break;
    default:
        // The job's outcome stays on the status line until the next reading.
        update_buttons();
        announce(said);
        if (said.success)
            MessageBox::information(this, ui_texts.btn_txt_message_box, said.whole());
        else
            MessageBox::warning(this, ui_texts.btn_txt_message_box, said.whole());
        break;
    }
    work_ended();
}

// Asks before a downgrade; No is the default. The job waits for the answer:
// nothing has been written yet.
bool MainWindow::ask_downgrade(const QList<Downgrade> &older)
{
    bool yes = false;
    bool answered = false;
    QEventLoop wait;
    MessageBox::ask(this, ui_texts.btn_txt_message_box, downgrade_question(ui_texts, older), [&](bool answer) {
        yes = answer;
        answered = true;
        wait.quit();
    });
    if (!answered)
        wait.exec();
    LOG_STMT() << "downgrade" << (yes ? "confirmed" : "declined");
    return yes;
}

// The job's outcome on the status line, told to screen readers as an alert.
void MainWindow::announce(const OutcomeText &said)
{
    QString line = said.title;
    if (!said.detail.isEmpty())
        line += QStringLiteral("  ") + QString(said.detail).replace(QLatin1Char('\n'), QStringLiteral("  "));
    set_status(line, true);
    LOG_STMT() << "upgrade outcome:" << line;
    QAccessibleEvent alert(lb_upg_status, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

// The job's logged steps move the drawn bar only at the end: the bar follows
// the job's time, section by section.
void MainWindow::show_progress(int values)
{
    progress.step(values);
    if (progress.percent() > ui->pb_dev_upg_progress->value())
        set_bar(progress.percent());
}

// The bar's value, and its name with it: a screen reader on the bar hears
// each whole per cent.
void MainWindow::set_bar(int percent)
{
    ui->pb_dev_upg_progress->setValue(percent);
    ui->pb_dev_upg_progress->setAccessibleName(QStringLiteral("%1 %2%").arg(ui_texts.acc_progress).arg(percent));
}

// The bar fills the section of the phase the job is in: a device's section
// while it is worked on, a pause's while the job waits.
//
// A transfer reports every data report, up to a thousand a second, and each
// drawing would take its time from the pace. So within a step the status
// line, the bar, its figure and the mark are drawn at most 25 times a second
// (what they show is at most 40 ms old); a new step and a step's last count
// are drawn at once.
void MainWindow::show_status(const UpgradeStatus &status)
{
    // Screen readers hear each step once, not each report or second of it.
    const bool new_step = status_throttle.step_change(status);
    const bool last_count = status.total > 0 && status.done >= status.total;
    if (!status_throttle.take(status, Clock::now_us()) && !last_count)
        return;
    set_status(status_text(ui_texts, status), new_step);
    mark_device(status.step == UpgradeStatus::Failed || status.step == UpgradeStatus::Done ? -1 : status.device);
    progress.status(status);
    if (progress.percent() > ui->pb_dev_upg_progress->value())
        set_bar(progress.percent());
    const int section = progress.timeline().section_of(status);
    if (section >= 0)
        progress_scale->set_current(section);
}

// What the check after the job found, per device: verified, still the old
// version, or not back.
void MainWindow::show_verification(const QList<DeviceOutcome> &outcomes)
{
    const QStringList said = verification_texts(ui_texts, outcomes, upg_file_version);
    set_status(said.join(QStringLiteral("    ")), false);
    LOG_STMT() << "verify" << said.join(QStringLiteral("; "));
}

namespace {

// The window as the form draws it: the picture's 1170 x 805 and the empty bars.
const QSize kDesignSize(1170, 846);
// The background label's place in the form.
const QRect kBackgroundDesignRect(-10, 0, 1200, 805);

} // namespace

// The window at its design size when the screen's free area holds it, and
// otherwise shrunk by one factor, texts and picture included, to fit it.
void MainWindow::fit_to(const QSize &available)
{
    const qreal factor = fit_scale(kDesignSize, available);
    if (fitted && qFuzzyCompare(factor, widget_scale(this)))
        return;
    fitted = true;
    LOG_STMT() << "window scale" << factor << "for a free area of" << available;
    for (const auto &bar : bar_design_heights)
        if (bar.first)
            bar.first->setFixedHeight(qRound(bar.second * factor));
    scale_widgets(this, factor);
    show_background();
    // The bars take less than the picture leaves: the central widget holds it whole.
    setFixedSize(qRound(kDesignSize.width() * factor), qRound(kDesignSize.height() * factor));
    show_firmware_file();
}

// The picture fills its label, made for its size (not stretched at every
// paint), whenever the window is fitted to a size.
void MainWindow::show_background()
{
    const QSize size = ui->lb_background->size();
    if (ui->lb_background->pixmap(Qt::ReturnByValue).size() == size)
        return;
    ui->lb_background->setPixmap(QPixmap::fromImage(window_pictures::take_background(size)));
}

// The size of the background's label when the window is fitted to a free
// area of `available`: what the picture is made for at the start.
QSize MainWindow::background_size_for(const QSize &available)
{
    return scaled_rect(kBackgroundDesignRect, fit_scale(kDesignSize, available)).size();
}

// Fitted again to the screen the window is on, whenever it moves to another
// one or that screen's free area changes; kept on the screen.
void MainWindow::follow_screen()
{
    QWindow *handle = windowHandle();
    if (!handle)
        return;
    connect(handle, &QWindow::screenChanged, this, &MainWindow::watch_screen);
    watch_screen(handle->screen());
}

void MainWindow::watch_screen(QScreen *screen)
{
    if (screen)
        connect(screen, &QScreen::availableGeometryChanged, this, &MainWindow::refit_to_screen, Qt::UniqueConnection);
    refit_to_screen();
}

void MainWindow::refit_to_screen()
{
    QScreen *screen = windowHandle() ? windowHandle()->screen() : nullptr;
    fit_to(screen_area(screen));
    if (!screen)
        return;
    // A window larger than the free area left where it was would hang off it.
    const QRect free = screen->availableGeometry();
    if (!free.contains(frameGeometry()))
        move(free.topLeft() + QPoint(qMax(0, (free.width() - width()) / 2), qMax(0, (free.height() - height()) / 2)));
}

void MainWindow::mark_device(int device)
{
    // Where the picture draws each device (central widget coordinates).
    static const QRect places[] = {
        QRect(848, 133, 110, 80),   // RX
        QRect(1032, 79, 110, 80),   // TX1
        QRect(1032, 187, 110, 80),  // TX2
    };
    if (device < 0 || device > 2) {
        lb_device_mark->hide();
        return;
    }
    place_scaled(lb_device_mark, places[device].translated(-design_geometry(ui->lb_background).topLeft()));
    lb_device_mark->show();
    lb_device_mark->raise();
}

bool MainWindow::stop_after_job(const QString &why)
{
    if (!upgrade_running)
        return false;
    LOG_STMT() << "signal" << why << "deferred until the upgrade ends";
    stop_pending = true;
    return true;
}

void MainWindow::on_btn_close_window_clicked()
{
    if (upgrade_running) {
        ask_to_quit();
        return;
    }
    LOG_STMT() << "close window";
    std::exit(0);
}

// What the first frame need not wait for: the program's icon (for the task
// bar, the switcher and the notices), the logo scaled into each of its sizes.
// A window that shows no frame still gets it within a second.
void MainWindow::after_first_frame()
{
    if (icon_set)
        return;
    icon_set = true;
    QApplication::setWindowIcon(application_icon());
}

// The versions are read for the user once, as soon as the window is first on
// screen.
void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (shown_before)
        return;
    shown_before = true;
    follow_screen();
    // The first focus is on 升级, and it comes back there after the reading.
    // Before a reading 升级 is not offered: 刷新 holds the focus meanwhile
    // (left to Qt, it would go to 关闭).
    (ui->btn_upg_ok->isEnabled() ? ui->btn_upg_ok : ui->btn_dev_refresh)->setFocus(Qt::OtherFocusReason);
    focus_to_restore = ui->btn_upg_ok;
    QTimer::singleShot(1000, this, &MainWindow::after_first_frame);
    QTimer::singleShot(0, this, [this] {
        // Without a firmware file the notice comes over the shown window.
        if (!missing_file_notice.isEmpty()) {
            work_started();
            MessageBox::warning(this, ui_texts.btn_txt_message_box, missing_file_notice);
            work_ended();
        }
        on_btn_dev_refresh_clicked();
    });
}

// Any other way of closing the window (the window manager, a shortcut) asks
// too while an upgrade runs.
void MainWindow::closeEvent(QCloseEvent *event)
{
    if (upgrade_running) {
        event->ignore();
        ask_to_quit();
        return;
    }
    QMainWindow::closeEvent(event);
}

// Quitting in the middle of an upgrade can leave a device half-written. The
// question does not wait for its answer: the upgrade runs on this thread and
// a nested event loop here would hold the transfer while the question is up.
void MainWindow::ask_to_quit()
{
    if (quit_question) {
        quit_question->raise();
        quit_question->activateWindow();
        return;
    }
    quit_question = MessageBox::ask(this, ui_texts.btn_txt_message_box, ui_texts.msg_quit_while_upgrading,
                                    [this](bool yes) {
                                        if (yes && upgrade_running)
                                            quit_during_upgrade();
                                    });
}

void MainWindow::quit_during_upgrade()
{
    LOG_STMT() << "close window";
    std::exit(0);
}

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    dragging = true;
    drag_offset = event->screenPos().toPoint() - pos();
    event->accept();
}

void MainWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragging || event->buttons() == Qt::NoButton)
        return;
    move(event->screenPos().toPoint() - drag_offset);
    event->accept();
}

void MainWindow::mouseReleaseEvent(QMouseEvent *event)
{
    Q_UNUSED(event);
    dragging = false;
}
