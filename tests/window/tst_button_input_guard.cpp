// The convert button's guard on its own, in plain numbers: which clicks and
// keys act, given their time stamps and the times they are handled. No
// display, no window and no real clock.

#include "app/button_input_guard.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTest>

#include <vector>

namespace {

constexpr quint64 wrap = quint64(1) << 32;

// One thing the user does, as the guard sees it. A click is a press stamped
// `stamp` and its release 1 ms later; a second click (of a double-click)
// also brings the window system's double-click event; a key is the space
// bar's press and release; a key down or up is one of them alone (a held
// key repeats as an up and a down with one stamp); a move is input
// elsewhere in the window. All of it is handled at `handled` on the guard's
// clock. The button goes down on a press or key press that is let through
// and is clicked by a release let through while it is down, as
// QAbstractButton does. A click toggles, as the window does: from idle it
// starts a conversion, while one runs it stops it, and the window then
// waits `wait` ms for the stop.
struct Step
{
    enum Kind
    {
        move,
        click,
        second_click,
        key,
        key_down,
        key_up,
        unstamped_click,
    };
    Kind kind;
    quint64 stamp;
    qint64 handled;
    // Expected: whether the step clicks the button; of a key down alone,
    // whether it is let through (and puts the button down).
    bool acts = false;
    qint64 wait = 0;
};

using Steps = std::vector<Step>;

Step move(quint64 stamp, qint64 handled)
{
    return {Step::move, stamp, handled};
}

Step click(quint64 stamp, qint64 handled, bool acts, qint64 wait = 0)
{
    return {Step::click, stamp, handled, acts, wait};
}

Step second_click(quint64 stamp, qint64 handled, bool acts)
{
    return {Step::second_click, stamp, handled, acts};
}

Step key(quint64 stamp, qint64 handled, bool acts, qint64 wait = 0)
{
    return {Step::key, stamp, handled, acts, wait};
}

Step key_down(quint64 stamp, qint64 handled, bool acts)
{
    return {Step::key_down, stamp, handled, acts};
}

Step key_up(quint64 stamp, qint64 handled, bool acts, qint64 wait = 0)
{
    return {Step::key_up, stamp, handled, acts, wait};
}

Step unstamped_click(qint64 handled, bool acts)
{
    return {Step::unstamped_click, 0, handled, acts};
}

// The button as QAbstractButton keeps it: down once a press is let
// through, clicked by a release let through while it is down.
class Button
{
public:
    explicit Button(ButtonInputGuard &guard) : guard(guard) {}

    // Returns whether the input was let through.
    bool press(ButtonInputGuard::Input input, quint64 stamp, qint64 handled)
    {
        const bool through = guard.handle(input, stamp, handled);
        down = down || through;
        return through;
    }
    // Returns whether the button was clicked.
    bool release(ButtonInputGuard::Input input, quint64 stamp, qint64 handled)
    {
        if (!guard.handle(input, stamp, handled) || !down)
            return false;
        down = false;
        return true;
    }

    // Whether the step acted: see Step::acts.
    bool play(const Step &step)
    {
        using Input = ButtonInputGuard::Input;
        switch (step.kind) {
        case Step::move:
            guard.handle(Input::elsewhere, step.stamp, step.handled);
            return false;
        case Step::click:
        case Step::unstamped_click:
            press(Input::press, step.stamp, step.handled);
            return release(Input::release, step.stamp == 0 ? 0 : step.stamp + 1, step.handled);
        case Step::second_click:
            press(Input::press, step.stamp, step.handled);
            press(Input::double_click, step.stamp, step.handled);
            return release(Input::release, step.stamp + 1, step.handled);
        case Step::key:
            press(Input::key_press, step.stamp, step.handled);
            return release(Input::key_release, step.stamp + 1, step.handled);
        case Step::key_down:
            return press(Input::key_press, step.stamp, step.handled);
        case Step::key_up:
            return release(Input::key_release, step.stamp, step.handled);
        }
        return false;
    }

private:
    ButtonInputGuard &guard;
    bool down = false;
};

// Plays the steps as the window would answer them; returns one line per
// step that went otherwise than expected.
QStringList play(ButtonInputGuard &guard, const Steps &steps)
{
    QStringList wrong;
    Button button(guard);
    bool converting = false;
    for (size_t at = 0; at < steps.size(); ++at) {
        const Step &step = steps[at];
        const bool acted = button.play(step);
        if (step.kind != Step::move && acted != step.acts) {
            wrong.append(QStringLiteral("step %1 (stamp %2, handled %3): %4")
                             .arg(at)
                             .arg(step.stamp)
                             .arg(step.handled)
                             .arg(acted ? QStringLiteral("acted") : QStringLiteral("was dropped")));
        }
        if (!acted || step.kind == Step::key_down)
            continue;
        if (converting) {
            guard.stop_wait_began_at(step.handled);
            guard.stop_wait_ended_at(step.handled + step.wait);
        }
        converting = !converting;
        guard.conversion_toggled();
        guard.click_handled();
    }
    return wrong;
}

} // namespace

Q_DECLARE_METATYPE(Steps)

class ButtonInputGuardTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rules_data();
    void rules();
    void dropped_input_is_reported();
};

void ButtonInputGuardTest::rules_data()
{
    // The double-click interval is Qt's default, 400 ms. Stamps are the
    // window system's; times handled are the guard's own, 1 000 000 ms
    // apart from them unless an event is handled late.
    QTest::addColumn<Steps>("steps");
    constexpr qint64 apart = 1000000;

    // The start and the Stop are each handled 500 ms late; a move over the
    // window is timely. The window waits 1000 ms for the stop.
    const Steps late_stop = {
        move(10000, 10000 + apart),
        click(12000, 12500 + apart, true),
        click(20000, 20500 + apart, true, 1000),
    };
    Steps row = late_stop;
    // Made 200 ms before the wait ended, handled when it did.
    row.push_back(click(21300, 21500 + apart, false));
    row.push_back(click(22000, 22000 + apart, true));
    QTest::newRow("a late Stop, then a click in the last part of its wait") << row;

    row = late_stop;
    // Made as the wait ended: whole milliseconds on both clocks may stamp it
    // a millisecond before the end.
    row.push_back(click(21499, 21500 + apart, true));
    QTest::newRow("a click just after the wait") << row;

    QTest::newRow("a burst of four presses")
        << Steps{move(1000, 1000 + apart), click(2000, 2000 + apart, true),
                 second_click(2150, 2150 + apart, false), click(2300, 2300 + apart, false),
                 second_click(2450, 2450 + apart, false),
                 // The conversion it started runs on; a later click stops it.
                 click(4000, 4000 + apart, true, 300), click(5000, 5000 + apart, true)};

    // A click stamped 0 cannot be placed: it acts, even when handled just
    // after a wait, and it ends the burst before it.
    // A click stamped 0 cannot be placed: it acts as it comes, and ends the
    // burst before it.
    QTest::newRow("an unstamped click")
        << Steps{click(1000, 1000 + apart, true), unstamped_click(1100 + apart, true),
                 click(1300, 1300 + apart, true), click(3000, 3000 + apart, true, 1000),
                 unstamped_click(4000 + apart, true)};

    QTest::newRow("a key press during the wait")
        << Steps{move(1000, 1000 + apart), key(2000, 2000 + apart, true),
                 key(5000, 5000 + apart, true, 2000),
                 // Made during the wait, handled after it.
                 key(6000, 7000 + apart, false), key(8000, 8000 + apart, true)};

    // The events' 32-bit clock wraps between the start and the Stop. The
    // Stop's wait, made soon after the wrap, holds; the click after it acts.
    // A move made just before the wrap is handled just after it.
    QTest::newRow("the events' clock wraps") << Steps{
        move(wrap - 9000, 1000),   move(wrap - 5000, 5000),  click(wrap - 3000, 7000, true),
        move(500, 10500),          move(wrap - 2, 10510),    click(2000, 12000, true, 1500),
        click(3000, 13500, false), click(4000, 14000, true), click(6000, 16000, true, 500),
        click(6400, 16500, false), click(7000, 17000, true)};

    // A held space bar, as X11 repeats it on a busy machine: a key up and a
    // key down stamped alike (every 33 ms), which the window takes for a
    // real release and press. Held from inside a stop's wait past its end,
    // the hold does nothing: its press, made during the wait, leaves the
    // button up, and so does every repeat's press after it.
    QTest::newRow("space held through the end of a wait")
        << Steps{move(1000, 1000 + apart),
                 click(2000, 2000 + apart, true),
                 click(5000, 5000 + apart, true, 2000),
                 key_down(6000, 7000 + apart, false),
                 key_up(7100, 7300 + apart, false),
                 key_down(7100, 7300 + apart, false),
                 key_up(7133, 7310 + apart, false),
                 key_down(7133, 7310 + apart, false),
                 key_up(7400, 7400 + apart, false)};

    // Held on the idle button, across the wrap of the events' clock: one
    // action, at the first repeat's release that the window takes for a real
    // one.
    QTest::newRow("space held on the idle button")
        << Steps{move(wrap - 2000, 1000),        key_down(wrap - 1000, 2000, true),
                 key_up(wrap - 500, 2600, true), key_down(wrap - 500, 2600, false),
                 key_up(wrap - 20, 3080, false), key_down(wrap - 20, 3080, false),
                 key_up(13, 3113, false),        key_down(13, 3113, false),
                 key_up(300, 3300, false),       click(2000, 5000, true, 300),
                 click(3000, 6000, true)};

    // The Stop is made by a repeat's release stamped R; its press, stamped R
    // as well and handled after the wait, is not made during the wait (which
    // begins after R) but is the key's repeat.
    QTest::newRow("a Stop made by a held key's repeat")
        << Steps{move(1000, 1000 + apart),
                 click(2000, 2000 + apart, true),
                 key_down(4000, 4000 + apart, true),
                 key_up(4500, 4600 + apart, true, 1000),
                 key_down(4500, 5600 + apart, false),
                 key_up(4533, 5601 + apart, false),
                 key_down(4533, 5601 + apart, false),
                 key_up(5700, 5700 + apart, false),
                 click(7000, 7000 + apart, true)};

    // Taps: a press 80 ms, or even 1 ms, after a release acts; so do keys
    // that carry no stamp, repeats or not.
    QTest::newRow("key taps") << Steps{
        move(1000, 1000 + apart),           key(2000, 2000 + apart, true),
        key_down(2081, 2081 + apart, true), key_up(2150, 2150 + apart, true, 300),
        key_down(3000, 3000 + apart, true), key_up(3080, 3080 + apart, true),
        key_down(3081, 3081 + apart, true), key_up(3150, 3150 + apart, true, 300),
        key_down(4000, 4000 + apart, true), key_up(0, 4100 + apart, true),
        key_down(0, 4100 + apart, true),    key_up(4200, 4200 + apart, true, 100)};

    // A 64-bit clock (macOS) passes 2^32 without wrapping.
    QTest::newRow("64-bit stamps")
        << Steps{move(wrap - 9000, 1000), click(wrap - 3000, 7000, true),
                 click(wrap + 2000, 12000, true, 1500), click(wrap + 3000, 13500, false),
                 click(wrap + 4000, 14000, true)};

    // Stamps that go back: another clock, or one set back. What was learned
    // of the old one cannot place the new ones, so nothing is dropped as made
    // during a wait placed in the old one.
    QTest::newRow("a clock that goes back")
        << Steps{move(900000, 1000), click(902000, 3000, true), click(904000, 5000, true, 1000),
                 // Set back by 800 s just after the wait.
                 click(104001, 6001, true), click(106000, 8000, true, 1000),
                 click(106500, 9000, false), click(107500, 9500, true)};
}

void ButtonInputGuardTest::rules()
{
    QFETCH(Steps, steps);
    ButtonInputGuard guard;
    const QStringList wrong = play(guard, steps);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("\n"))));
}

void ButtonInputGuardTest::dropped_input_is_reported()
{
    QVERIFY2(!input_guard_log().isDebugEnabled(), "the reports are on without being asked for");
    QLoggingCategory::setFilterRules(QStringLiteral("tapewell.input.debug=true"));
    ButtonInputGuard guard;
    // A start; a Stop with a wait of 1000 ms and a click made during it; a
    // double-click that starts once, across the wrap of the events' clock; a
    // Stop, and a double-click begun in its wait; a held key's repeat.
    const QString first_wait = QStringLiteral("the stop's wait: (4294963297, 4294964295]");
    const QString second_wait = QStringLiteral("the stop's wait: (4294969297, 4294970295]");
    const QStringList reports = {
        QStringLiteral("dropped press on the button stamped 4294963796: made during a stop's "
                       "wait; ") +
            first_wait,
        QStringLiteral("dropped release on the button stamped 4294963797: made during a stop's "
                       "wait; ") +
            first_wait,
        QStringLiteral("the events' clock wrapped at stamp 200; wraps counted: 1"),
        QStringLiteral("dropped press on the button stamped 200 (counted 4294967496): a later "
                       "press of a burst that has already acted; ") +
            first_wait,
        QStringLiteral("dropped double-click on the button stamped 200 (counted 4294967496): a "
                       "later press of a burst that has already acted; ") +
            first_wait,
        QStringLiteral("dropped press on the button stamped 2900 (counted 4294970196): made "
                       "during a stop's wait; ") +
            second_wait,
        QStringLiteral("dropped release on the button stamped 2901 (counted 4294970197): made "
                       "during a stop's wait; ") +
            second_wait,
        QStringLiteral("dropped press on the button stamped 3100 (counted 4294970396): a later "
                       "press of a burst made during a stop's wait; ") +
            second_wait,
        QStringLiteral("dropped double-click on the button stamped 3100 (counted 4294970396): a "
                       "later press of a burst made during a stop's wait; ") +
            second_wait,
        QStringLiteral("dropped key press on the button stamped 5400 (counted 4294972696): a "
                       "held key's repeat, stamped as its release before it; ") +
            second_wait,
    };
    for (const QString &report : reports)
        QTest::ignoreMessage(QtDebugMsg, qPrintable(report));
    const QStringList wrong =
        play(guard, Steps{click(wrap - 6000, 1000, true), click(wrap - 4000, 3000, true, 1000),
                          click(wrap - 3500, 4000, false), click(wrap - 100, 6900, true),
                          second_click(200, 7200, false), click(2000, 9000, true, 1000),
                          click(2900, 10000, false), second_click(3100, 10100, false),
                          key_down(5000, 12000, true), key_up(5400, 12400, true),
                          key_down(5400, 12400, false)});
    QLoggingCategory::setFilterRules(QString());
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("\n"))));
}

QTEST_APPLESS_MAIN(ButtonInputGuardTest)
#include "tst_button_input_guard.moc"
