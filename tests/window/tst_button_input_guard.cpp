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
// bar's press and release; a move is input elsewhere in the window. All of
// it is handled at `handled` on the guard's clock. A click or key that acts
// toggles, as the window does: from idle it starts a conversion, while one
// runs it stops it, and the window then waits `wait` ms for the stop.
struct Step
{
    enum Kind
    {
        move,
        click,
        second_click,
        key,
        unstamped_click,
    };
    Kind kind;
    quint64 stamp;
    qint64 handled;
    bool acts = false; // expected of a click or key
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

Step unstamped_click(qint64 handled, bool acts)
{
    return {Step::unstamped_click, 0, handled, acts};
}

// Whether the step's input clicks the button, as QAbstractButton decides:
// a press (or the double-click event) that is let through makes it down, a
// release let through while it is down clicks it.
bool clicks(ButtonInputGuard &guard, const Step &step)
{
    using Input = ButtonInputGuard::Input;
    switch (step.kind) {
    case Step::move:
        guard.handle(Input::elsewhere, step.stamp, step.handled);
        return false;
    case Step::click:
    case Step::unstamped_click: {
        const quint64 release = step.stamp == 0 ? 0 : step.stamp + 1;
        const bool down = guard.handle(Input::press, step.stamp, step.handled);
        return guard.handle(Input::release, release, step.handled) && down;
    }
    case Step::second_click: {
        bool down = guard.handle(Input::press, step.stamp, step.handled);
        down = guard.handle(Input::double_click, step.stamp, step.handled) || down;
        return guard.handle(Input::release, step.stamp + 1, step.handled) && down;
    }
    case Step::key: {
        const bool down = guard.handle(Input::key_press, step.stamp, step.handled);
        return guard.handle(Input::key_release, step.stamp + 1, step.handled) && down;
    }
    }
    return false;
}

// Plays the steps as the window would answer them; returns one line per
// step that went otherwise than expected.
QStringList play(ButtonInputGuard &guard, const Steps &steps)
{
    QStringList wrong;
    bool converting = false;
    for (size_t at = 0; at < steps.size(); ++at) {
        const Step &step = steps[at];
        const bool acted = clicks(guard, step);
        if (step.kind != Step::move && acted != step.acts) {
            wrong.append(QStringLiteral("step %1 (stamp %2, handled %3): %4")
                             .arg(at)
                             .arg(step.stamp)
                             .arg(step.handled)
                             .arg(acted ? QStringLiteral("acted") : QStringLiteral("was dropped")));
        }
        if (!acted)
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
    // A start, a Stop with a wait of 1000 ms, a click made during the wait,
    // and a double-click that starts once across the wrap of the events'
    // clock.
    const QString during_wait = QStringLiteral(
        "dropped input on the button stamped %1: made during a stop's wait; the stop's wait: "
        "(4294963297, 4294964295]");
    QTest::ignoreMessage(QtDebugMsg, qPrintable(during_wait.arg(4294963796)));
    QTest::ignoreMessage(QtDebugMsg, qPrintable(during_wait.arg(4294963797)));
    QTest::ignoreMessage(QtDebugMsg, "the events' clock wrapped at stamp 200; wraps counted: 1");
    for (int event = 0; event < 2; ++event) { // the press and its double-click event
        QTest::ignoreMessage(QtDebugMsg,
                             "dropped input on the button stamped 200 (counted 4294967496): a "
                             "later press of a burst that has already acted; the stop's wait: "
                             "(4294963297, 4294964295]");
    }
    const QStringList wrong =
        play(guard, Steps{click(wrap - 6000, 1000, true), click(wrap - 4000, 3000, true, 1000),
                          click(wrap - 3500, 4000, false), click(wrap - 100, 6900, true),
                          second_click(200, 7200, false)});
    QLoggingCategory::setFilterRules(QString());
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("\n"))));
}

QTEST_APPLESS_MAIN(ButtonInputGuardTest)
#include "tst_button_input_guard.moc"
