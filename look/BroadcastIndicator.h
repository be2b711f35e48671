#pragma once

#include <QSet>
#include <QWidget>

class QPainter;
class QTimer;

namespace vantuli {

// The one timeline of every moving meter: it ticks every 0.12 s while any
// meter runs and stands still otherwise. Meters on screen thus move in step,
// and their repaints land in one frame of the window rather than in one each.
class MeterClock final : public QObject {
    Q_OBJECT
public:
    static MeterClock &shared();

    // Counts `meter` in or out of the running meters (a meter destroyed
    // counts out); the clock ticks while at least one runs.
    void setRunning(const QObject *meter, bool running);
    bool running(const QObject *meter) const { return meters_.contains(meter); }
    bool ticking() const;

signals:
    void tick();

private:
    explicit MeterClock(QObject *parent);

    QTimer *timer_;
    QSet<const QObject *> meters_;
};

// The on-air level meter: five gold bars in 20 x 16. While playing (and
// motion is not reduced) the bars move with the clock, redrawn on each tick
// of the meters' clock, so two meters on screen move in step; otherwise they
// stand still. Each tick repaints the meter's own 20 x 16 and nothing else.
class BroadcastIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BroadcastIndicator(QWidget *parent = nullptr);

    void setPlaying(bool playing);
    bool playing() const { return playing_; }
    bool animating() const;

    QSize sizeHint() const override { return {20, 16}; }

    // The phase of the bars: 4 x seconds since 2001-01-01 UTC.
    static double phase();
    // Each bar's height as a fraction of the meter's height at phase t.
    static double barFraction(int index, bool playing, double t);
    // Draws the bars into `rect` (a delegate draws its row's meter this way
    // and repaints the bars' rectangle on each tick of the meters' clock
    // while playing and not reduced). The bars stay inside `rect`.
    static void paintBars(QPainter &painter, const QRectF &rect, bool playing, bool reduced);
    static void paintBars(QPainter &painter, const QRectF &rect, bool playing, double t);
    static constexpr int intervalMilliseconds = 120;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateTimer();

    bool playing_ = false;
};

} // namespace vantuli
