#include "app/button_input_guard.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QInputEvent>
#include <QStyleHints>
#include <QWidget>
#include <QWindow>

#include <limits>
#include <utility>

Q_LOGGING_CATEGORY(input_guard_log, "tapewell.input", QtInfoMsg)

namespace {

constexpr qint64 clock_wrap = qint64(1) << 32; // a 32-bit millisecond clock's period
constexpr qint64 offset_span = 60000;
// Input events reach the window in the order they are made, give or take
// the few milliseconds by which the window system's own events may trail
// each other. Stamps that go back further than this come from a clock that
// was set back, or from another clock.
constexpr qint64 clock_step_back = 1000;

// The input events that the window system stamps with the time they were
// made.
bool is_stamped_input(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

} // namespace

ButtonInputGuard::ButtonInputGuard(QObject *parent) : QObject(parent)
{
    clock.start();
}

void ButtonInputGuard::install(QAbstractButton *button_)
{
    button = button_;
    window = button_->window();
    connect(button_, &QAbstractButton::clicked, this, &ButtonInputGuard::click_handled);
    // Every input event of the application passes here first, whichever
    // widget of the window it is for.
    QCoreApplication::instance()->installEventFilter(this);
}

void ButtonInputGuard::conversion_toggled()
{
    // The rest of this click's burst leaves alone what it started or
    // stopped. A click without a time stamp (or a call from code) belongs to
    // no burst, and ends the one before it.
    const std::optional<qint64> press = std::exchange(pending_press, std::nullopt);
    if (press && press == last_press) {
        burst = Burst::acted;
    } else {
        last_press.reset();
        burst = Burst::open;
    }
}

void ButtonInputGuard::stop_wait_began()
{
    stop_wait_began_at(clock.elapsed());
}

void ButtonInputGuard::stop_wait_ended()
{
    stop_wait_ended_at(clock.elapsed());
}

void ButtonInputGuard::click_handled()
{
    pending_press.reset();
    pending_input.reset();
}

bool ButtonInputGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (const std::optional<Input> input = input_of(watched, *event)) {
        const auto &stamped = *static_cast<const QInputEvent *>(event);
        if (!handle(*input, stamped.timestamp(), clock.elapsed()))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

std::optional<ButtonInputGuard::Input> ButtonInputGuard::input_of(const QObject *receiver,
                                                                  const QEvent &event) const
{
    if (!button || !window || !is_stamped_input(event.type()))
        return std::nullopt;
    if (receiver == button) {
        switch (event.type()) {
        case QEvent::MouseButtonPress:
            return Input::press;
        case QEvent::MouseButtonDblClick:
            return Input::double_click;
        case QEvent::MouseButtonRelease:
            return Input::release;
        case QEvent::KeyPress:
            return Input::key_press;
        case QEvent::KeyRelease:
            return Input::key_release;
        default:
            return Input::elsewhere;
        }
    }
    // Input for any widget of the window, or for the window itself before it
    // passes it on to the widget, tells the clock as well as the button's.
    const auto *widget = qobject_cast<const QWidget *>(receiver);
    const QWindow *handle = window->windowHandle();
    const bool for_this_window =
        widget ? widget->window() == window : handle != nullptr && receiver == handle;
    if (!for_this_window)
        return std::nullopt;
    return Input::elsewhere;
}

bool ButtonInputGuard::handle(Input input, quint64 stamp, qint64 handled_at)
{
    const bool on_button = input != Input::elsewhere;
    const bool press = input == Input::press || input == Input::double_click;
    // A key toggles on its own; a press released off the button is no
    // longer pending.
    if (input == Input::key_press)
        pending_press.reset();
    // Made at an unknown time (automation tools send such): it can be placed
    // in no wait and no burst, so it acts as it comes and is never
    // remembered.
    if (stamp == 0) {
        if (press)
            pending_press.reset();
        if (on_button)
            pending_input.reset();
        return true;
    }
    const qint64 made_at = counted(stamp);
    learn(made_at, handled_at);
    if (!on_button)
        return true;

    // A held key, repeated as a release and a press made in one
    // millisecond: no one lets go of a key and presses it again that fast.
    // Told before the wait, so that the repeat of the key that made a Stop
    // (stamped as that release, which the wait leaves out) is dropped too.
    if (input == Input::key_release) {
        last_key_release = made_at;
    } else if (input == Input::key_press && last_key_release == made_at) {
        report_drop(input, stamp, made_at, "a held key's repeat, stamped as its release before it");
        return false;
    }

    // Made after the Stop and before its wait ended, while the window could
    // not answer (busy, then waiting): the user clicked again at a window
    // that looked frozen, not after the stop.
    const bool made_during_wait =
        stop_wait && made_at > stop_wait->from && made_at <= stop_wait->until;
    if (!press) {
        if (made_during_wait) {
            report_drop(input, stamp, made_at, "made during a stop's wait");
            return false;
        }
        pending_input = made_at;
        return true;
    }

    // Each press within the double-click interval of the press before it,
    // whether that one acted or was dropped, belongs to the same burst.
    const bool same_burst =
        last_press && made_at >= *last_press && made_at - *last_press <= burst_interval();
    if (!same_burst)
        burst = Burst::open;
    last_press = made_at;
    // A burst made (in part) during the wait is spent by it: its presses
    // after the wait start nothing either.
    if (made_during_wait) {
        burst = Burst::in_wait;
        report_drop(input, stamp, made_at, "made during a stop's wait");
        return false;
    }
    switch (burst) {
    case Burst::open:
        break;
    case Burst::acted:
        report_drop(input, stamp, made_at, "a later press of a burst that has already acted");
        return false;
    case Burst::in_wait:
        report_drop(input, stamp, made_at, "a later press of a burst made during a stop's wait");
        return false;
    }
    pending_press = made_at;
    pending_input = made_at;
    return true;
}

void ButtonInputGuard::stop_wait_began_at(qint64 handled_at)
{
    stopping_input = std::exchange(pending_input, std::nullopt);
    wait_began_at = handled_at;
    wait_offset = offset_at(handled_at);
}

void ButtonInputGuard::stop_wait_ended_at(qint64 handled_at)
{
    const std::optional<qint64> from_input = std::exchange(stopping_input, std::nullopt);
    if (!wait_offset) {
        // No clock learned of late: the wait cannot be placed, and nothing
        // is dropped as made during it.
        stop_wait.reset();
        qCDebug(input_guard_log) << "a stop's wait that cannot be placed in the events' clock:"
                                    " no input of the window seen in the last minutes";
        return;
    }
    qint64 from = wait_began_at - *wait_offset;
    // A window that was busy when the Stop was made could not answer from
    // then on either.
    if (from_input)
        from = qMin(from, *from_input);
    // Both clocks count whole milliseconds: an offset learned from them can
    // be up to 1 ms below the true one, and an input made just after the
    // wait can be stamped up to 1 ms before the wait's end. The span ends
    // early by both, so that no input made after the wait falls in it.
    constexpr qint64 rounding = 2;
    stop_wait = Span{from, handled_at - *wait_offset - rounding};
}

qint64 ButtonInputGuard::counted(quint64 stamp)
{
    qint64 made_at = 0;
    if (wide_clock || stamp >= static_cast<quint64>(clock_wrap)) {
        // A 64-bit clock (macOS) never wraps.
        wide_clock = true;
        made_at = static_cast<qint64>(
            qMin(stamp, static_cast<quint64>(std::numeric_limits<qint64>::max())));
    } else {
        made_at = static_cast<qint64>(stamp) + wraps * clock_wrap;
        if (latest_stamp && made_at < *latest_stamp - clock_wrap / 2) {
            ++wraps;
            made_at += clock_wrap;
            qCDebug(input_guard_log).noquote()
                << QStringLiteral("the events' clock wrapped at stamp %1; wraps counted: %2")
                       .arg(stamp)
                       .arg(wraps);
        } else if (latest_stamp && wraps > 0 && made_at > *latest_stamp + clock_wrap / 2) {
            // Made just before the latest wrap, handled just after it.
            made_at -= clock_wrap;
        }
    }
    if (latest_stamp && made_at < *latest_stamp - clock_step_back) {
        qCDebug(input_guard_log).noquote()
            << QStringLiteral("the events' clock went back from %1 to %2; what was learned of "
                              "it is forgotten")
                   .arg(*latest_stamp)
                   .arg(made_at);
        forget_clock();
    }
    if (!latest_stamp || made_at > *latest_stamp)
        latest_stamp = made_at;
    return made_at;
}

void ButtonInputGuard::learn(qint64 made_at, qint64 handled_at)
{
    const qint64 offset = handled_at - made_at;
    if (handled_at - offset_span_started >= offset_span) {
        offset_previous_span =
            handled_at - offset_span_started < 2 * offset_span ? offset_this_span : std::nullopt;
        offset_this_span.reset();
        offset_span_started = handled_at;
    }
    if (!offset_this_span || offset < *offset_this_span)
        offset_this_span = offset;
}

std::optional<qint64> ButtonInputGuard::offset_at(qint64 now) const
{
    if (!offset_this_span)
        return std::nullopt;
    const qint64 age = now - offset_span_started;
    if (age >= 2 * offset_span)
        return std::nullopt;
    if (age >= offset_span || !offset_previous_span)
        return offset_this_span;
    return qMin(*offset_previous_span, *offset_this_span);
}

void ButtonInputGuard::forget_clock()
{
    offset_this_span.reset();
    offset_previous_span.reset();
    latest_stamp.reset();
    last_key_release.reset();
    stop_wait.reset();
}

qint64 ButtonInputGuard::burst_interval() const
{
    // The desktop's double-click interval, which the user may change at any
    // time; Qt's own default without a GUI application.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return QGuiApplication::styleHints()->mouseDoubleClickInterval();
    return 400;
}

void ButtonInputGuard::report_drop(Input input, quint64 stamp, qint64 made_at,
                                   const char *reason) const
{
    if (!input_guard_log().isDebugEnabled())
        return;
    // Named as the user made it, so that the reports of one click (its
    // press, and its release) can be told apart.
    QLatin1String kind("input");
    switch (input) {
    case Input::press:
        kind = QLatin1String("press");
        break;
    case Input::double_click:
        kind = QLatin1String("double-click");
        break;
    case Input::release:
        kind = QLatin1String("release");
        break;
    case Input::key_press:
        kind = QLatin1String("key press");
        break;
    case Input::key_release:
        kind = QLatin1String("key release");
        break;
    case Input::elsewhere:
        break;
    }
    QString text = QStringLiteral("dropped %1 on the button stamped %2").arg(kind).arg(stamp);
    if (made_at != static_cast<qint64>(stamp))
        text += QStringLiteral(" (counted %1)").arg(made_at);
    text += QStringLiteral(": ") + QLatin1String(reason) + QStringLiteral("; ");
    if (stop_wait)
        text +=
            QStringLiteral("the stop's wait: (%1, %2]").arg(stop_wait->from).arg(stop_wait->until);
    else
        text += QStringLiteral("no stop's wait");
    qCDebug(input_guard_log).noquote() << text;
}
