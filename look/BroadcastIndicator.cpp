/*
 * A single shared clock drives every moving level meter. Each BroadcastIndicator counts itself
 * into that clock only while it is playing, visible and motion is not reduced, and repaints on
 * each tick only while counted in. The bar heights come from a phase taken from the wall clock
 * rather than from a tick count, so any two meters drawn at the same moment show the same shape.
 */
#include "look/BroadcastIndicator.h"

#include "look/Appearance.h"
#include "look/Studio.h"
#include "records/Date.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace vantuli {

// The timer is set up but not started here; setRunning starts it with the first running meter.
MeterClock::MeterClock(QObject *parent) : QObject(parent), timer_(new QTimer(this))
{
    timer_->setInterval(BroadcastIndicator::intervalMilliseconds);
    connect(timer_, &QTimer::timeout, this, &MeterClock::tick);
}

MeterClock &MeterClock::shared()
{
    // Owned by the application, so that it goes before the event loop does.
    static QPointer<MeterClock> clock;
    if (!clock)
        clock = new MeterClock(QCoreApplication::instance());
    return *clock;
}

void MeterClock::setRunning(const QObject *meter, bool running)
{
    // An unchanged state returns early, so calling setRunning(m, true) twice connects m's
    // destroyed signal only once.
    if (running == meters_.contains(meter))
        return;
    if (running) {
        meters_.insert(meter);
        // A destroyed meter counts itself out, so the set never keeps the pointer of a dead
        // object.
        connect(meter, &QObject::destroyed, this, [this, meter] { setRunning(meter, false); });
    } else {
        meters_.remove(meter);
        disconnect(meter, &QObject::destroyed, this, nullptr);
    }
    // The timer stops with the last meter out and starts with the first meter in.
    if (meters_.isEmpty())
        timer_->stop();
    else if (!timer_->isActive())
        timer_->start();
}

bool MeterClock::ticking() const
{
    return timer_->isActive();
}

BroadcastIndicator::BroadcastIndicator(QWidget *parent) : QWidget(parent)
{
    setFixedSize(20, 16);
    setAccessibleName(QString());
    // Every indicator hears every tick but repaints only while it is counted as running.
    connect(&MeterClock::shared(), &MeterClock::tick, this, [this] {
        if (animating())
            update();
    });
    // A change of the reduce-motion setting counts the meter in or out and repaints, so the bars
    // freeze or resume at once.
    connect(&Appearance::shared(), &Appearance::reduceMotionChanged, this, [this] {
        updateTimer();
        update();
    });
}

void BroadcastIndicator::setPlaying(bool playing)
{
    if (playing_ == playing)
        return;
    playing_ = playing;
    updateTimer();
    update();
}

bool BroadcastIndicator::animating() const
{
    return MeterClock::shared().running(this);
}

void BroadcastIndicator::updateTimer()
{
    // The timeline runs only while it moves something on screen.
    MeterClock::shared().setRunning(this, playing_ && !Appearance::shared().reduceMotion() && isVisible());
}

// Showing and hiding count the meter in or out, so a hidden meter does not keep the clock ticking.
void BroadcastIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateTimer();
}

void BroadcastIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateTimer();
}

double BroadcastIndicator::phase()
{
    // This gives four radians per second.
    return 4.0 * Date::now().since2001();
}

double BroadcastIndicator::barFraction(int index, bool playing, double t)
{
    if (!playing)
        return 0.22;
    // Playing heights stay between 0.38 and 1. At t = 0, bar 0 is 0.38 and bar 1 is 0.38 +
    // 0.62·sin(1.15) ≈ 0.95.
    return 0.38 + 0.62 * std::fabs(std::sin(t + 1.15 * index));
}

void BroadcastIndicator::paintBars(QPainter &painter, const QRectF &rect, bool playing, bool reduced)
{
    // A playing meter with reduced motion is frozen at phase 0.
    paintBars(painter, rect, playing, playing && !reduced ? phase() : 0.0);
}

void BroadcastIndicator::paintBars(QPainter &painter, const QRectF &rect, bool playing, double t)
{
    // Save and restore keep the antialiasing hint off the caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const double w = rect.width();
    const double h = rect.height();
    for (int i = 0; i < 5; ++i) {
        const double bar = barFraction(i, playing, t) * h;
        // Each bar is 2.4 wide, starts at i·w/5 and is centred vertically. For w = 20 the bars
        // start at 0, 4, 8, 12 and 16, and the last one ends at 18.4, inside the rect.
        path.addRoundedRect(QRectF(rect.left() + i * w / 5, rect.top() + (h - bar) * 0.5, 2.4, bar), 1.2, 1.2);
    }
    painter.fillPath(path, Studio::gold());
    painter.restore();
}

void BroadcastIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF frame((width() - 20) / 2.0, (height() - 16) / 2.0, 20, 16);
    paintBars(painter, frame, playing_, Appearance::shared().reduceMotion());
}

} // namespace vantuli
