#pragma once

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QtGlobal>

#include <optional>

class QAbstractButton;
class QEvent;
class QWidget;

// Reports every input that ButtonInputGuard drops, and what it learns of the
// events' clock; off unless turned on ("tapewell.input.debug=true").
Q_DECLARE_LOGGING_CATEGORY(input_guard_log)

// Keeps one click one request on the button that starts and stops a
// conversion. A stop blocks the window until the conversion has let go (a
// minute, with big card files), and a user who sees no answer clicks again:
// that input is delivered once the window answers, and would start a new
// conversion nobody asked for. So the guard drops the button's input made
// during a stop's wait, and the later presses of a quick burst (a
// double-click, or more) once one of its presses has acted. A held key
// acts once per hold: X11 repeats it as a release and a press with one
// time stamp, which a busy window takes for a real release and press (Qt
// marks the pair as a repeat only when the press has arrived by the time it
// handles the release); so a key press stamped as the key release before
// it is that key's repeat, and never acts.
//
// Both are told by the events' own time stamps, which the window system
// makes in a clock of its own. The guard maps its own moments (a stop's
// wait) into that clock by the smallest "time handled minus time made" of
// the window's input: an event is never handled before it is made, so that
// offset never places a wait's end later than it was, and input made after
// the wait is never taken for input made during it. 32-bit stamps wrap
// every 49.7 days; they are counted on past the wrap. Where the guard
// cannot place an input in time (no stamp, no clock learned, a clock that
// went back), the input acts as it comes.
//
// The rules take plain numbers (handle(), the *_at() calls); the rest only
// feeds them from the application's events and the guard's own clock.
class ButtonInputGuard : public QObject
{
    Q_OBJECT

public:
    // What an input event is to the guard.
    enum class Input
    {
        press,        // a mouse button pressed on the button
        double_click, // the event the window system adds to a double-click's second press
        release,      // a mouse button released on the button
        key_press,    // a key pressed on the button (the space bar clicks it)
        key_release,
        elsewhere, // any other stamped input of the button's window: only learned from
    };

    explicit ButtonInputGuard(QObject *parent = nullptr);

    // Guards `button` from now on: watches the application's input, learns
    // the clock from every stamped input of the button's window and drops
    // the button's input that must not act. Call it once the window has
    // connected its own handler to the button's clicked(): the guard's
    // handler, which forgets the click's input, must run after it.
    void install(QAbstractButton *button);

    // What the window tells the guard: the click being handled started or
    // stopped a conversion (not a start that failed its checks) ...
    void conversion_toggled();
    // ... and the window stops answering for a stop, and answers again.
    void stop_wait_began();
    void stop_wait_ended();

    // The rules, in plain numbers. `stamp` is the event's time stamp as the
    // window system made it (0: unknown); `handled_at` the time it is
    // handled, in milliseconds of the guard's own clock. Returns whether the
    // input may act.
    bool handle(Input input, quint64 stamp, qint64 handled_at);
    void stop_wait_began_at(qint64 handled_at);
    void stop_wait_ended_at(qint64 handled_at);
    // The button's click has been handled, whatever it did: the input that
    // made it is no longer pending.
    void click_handled();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Span
    {
        qint64 from;  // exclusive
        qint64 until; // inclusive
    };

    std::optional<Input> input_of(const QObject *receiver, const QEvent &event) const;
    // The stamp counted on past the wraps of a 32-bit clock.
    qint64 counted(quint64 stamp);
    void learn(qint64 made_at, qint64 handled_at);
    // The guard's clock minus the events' clock, as known at `now`.
    std::optional<qint64> offset_at(qint64 now) const;
    // Forgets all that was learned of the events' clock and the wait placed
    // in it.
    void forget_clock();
    qint64 burst_interval() const;
    void report_drop(Input input, quint64 stamp, qint64 made_at, const char *reason) const;

    QPointer<QAbstractButton> button;
    QPointer<QWidget> window;
    QElapsedTimer clock;

    // The smallest offset of the latest one to two minutes, in two spans of
    // a minute each: one event stamped early, or a clock that drifts,
    // misleads it for no longer than that.
    std::optional<qint64> offset_this_span;
    std::optional<qint64> offset_previous_span;
    qint64 offset_span_started = 0;

    // The latest stamp seen (counted), the wraps counted so far, and whether
    // the stamps are 64-bit ones, which never wrap.
    std::optional<qint64> latest_stamp;
    qint64 wraps = 0;
    bool wide_clock = false;

    // The press of the click being handled and the latest press on the
    // button, acted on or dropped; and whether the burst that the latest
    // press belongs to is spent, and by what.
    enum class Burst
    {
        open,    // none of its presses acted yet
        acted,   // one of its presses started or stopped a conversion
        in_wait, // one of its presses was made during a stop's wait
    };
    std::optional<qint64> pending_press;
    std::optional<qint64> last_press;
    Burst burst = Burst::open;
    // The stamp (counted) of the latest key release on the button: a key
    // press stamped the same is its repeat.
    std::optional<qint64> last_key_release;
    // The latest accepted input on the button (the one that clicks it, when
    // a click follows); a stop takes it as the input that asked for it.
    std::optional<qint64> pending_input;
    std::optional<qint64> stopping_input;

    // The stop's wait: when it began on the guard's clock and the offset
    // known then (nothing is handled during it, so nothing new is learned);
    // then the span of the events' clock in which the window could not
    // answer the latest stop, from the input that asked for it (or the
    // wait's start, if earlier) to the wait's end.
    qint64 wait_began_at = 0;
    std::optional<qint64> wait_offset;
    std::optional<Span> stop_wait;
};
