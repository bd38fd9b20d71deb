#ifndef PROGRESSSCALE_H
#define PROGRESSSCALE_H

#include <QPointer>
#include <QString>
#include <QVector>
#include <QWidget>

class QProgressBar;

// The scale under the upgrade bar: one marked span per thing the job spends
// its time on ("|-- TX1 --|-- 30 s --|-- TX2 --|…"), as wide as its share of
// the job. The span being worked on is drawn in the window's blue.
class ProgressScale : public QWidget
{
    Q_OBJECT

public:
    struct Span
    {
        double start = 0;  // 0 to 1 along the bar
        double end = 0;
        QString label;
        bool pause = false;
    };

    explicit ProgressScale(QWidget *parent = nullptr);

    void set_spans(const QVector<Span> &spans);
    const QVector<Span> &spans() const { return shown; }
    // The span being worked on, or -1.
    void set_current(int index);
    int current() const { return now; }
    // The smallest share of the bar a span needs to show `label`.
    double share_for(const QString &label) const;
    // Where a span's label is drawn, in this widget's coordinates.
    QRectF label_rect(int index) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVector<Span> shown;
    int now = -1;
};

// The per cent a progress bar stands at, drawn over its middle: in the
// window's ink over the empty part and in white over the filled part, so it
// reads wherever the fill has come to. It lies over the bar as the bar's
// sibling, takes no mouse presses and is left out of what screen readers
// find (the bar itself says its value).
class BarFigure : public QWidget
{
    Q_OBJECT

public:
    explicit BarFigure(QProgressBar *bar);
    QString text() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The bar, and whether it is still there: the figure may outlive it
    // (a sibling), and sees events of it while it is being destroyed, when it
    // is no longer a progress bar.
    QProgressBar *const bar;
    QPointer<QObject> bar_alive;
};

#endif // PROGRESSSCALE_H
