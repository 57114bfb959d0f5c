#pragma once

// Fixtures shared by the window's suites: the log's paragraphs, a gated
// stand-in for the converter program, answering the directory chooser and a
// settings store of the test's own. Card files, the check of the converter's
// output and the script writer come from tests/support/card_fixture.h.

#include "tests/support/card_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace window_test {

// The log's paragraphs, without the empty one that closes a link.
inline QStringList paragraphs(const QTextBrowser *log)
{
    QStringList result;
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next())
        result.append(block.text());
    while (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

// A stand-in for the converter program. Its n-th run (from 0) first leaves
// "started-n" in its gate directory, then waits until the test creates
// "go-n", then hands its arguments to the real converter. The test decides
// when each extraction ends.
class GatedConverter
{
public:
    GatedConverter()
    {
        script_path = dir.filePath(QStringLiteral("ffmpeg"));
        card_fixture::write_script(
            script_path, QStringLiteral("gate=%1\n"
                                        "n=0\n"
                                        "while [ -e \"$gate/started-$n\" ]; do n=$((n+1)); done\n"
                                        ": > \"$gate/started-$n\"\n"
                                        "while [ ! -e \"$gate/go-$n\" ]; do\n"
                                        // A test that has ended, however it ended, holds no
                                        // run: its window's last wait ends.
                                        "  [ -d \"$gate\" ] || exit 1\n"
                                        "  sleep 0.02\n"
                                        "done\n"
                                        "exec %2 \"$@\"\n")
                             .arg(card_fixture::sh_quote(dir.path()),
                                  card_fixture::sh_quote(card_fixture::ffmpeg_path())));
    }

    bool started(int run) const { return QFile::exists(gate(QStringLiteral("started-"), run)); }
    void release(int run) const
    {
        if (!card_fixture::write_file(gate(QStringLiteral("go-"), run)))
            qFatal("cannot release converter run %d", run);
    }
    void release_all(int runs) const
    {
        for (int run = 0; run < runs; ++run)
            release(run);
    }

    QTemporaryDir dir;
    QString script_path;

private:
    QString gate(const QString &prefix, int run) const
    {
        return dir.filePath(prefix + QString::number(run));
    }
};

// Input as a window system delivers it: every event carries a time stamp of
// one monotonic clock in milliseconds (QTest's own clicks count time stamps
// apart from real time). No press is sent before the time it is stamped
// with, as no event is handled before it is made (its release, stamped 1 ms
// after it, follows at once). Clicks made one after the
// other are further apart than the double-click interval unless a test makes
// a double-click or a burst: the next click waits, as a user pauses.
class UserInput
{
public:
    // Now, on the input clock; safe from any thread.
    static quint64 now() { return 1000000 + static_cast<quint64>(clock().elapsed()); }

    // Returns the time stamp of the press.
    static quint64 click(QWidget *widget)
    {
        const quint64 at = next_click();
        send(widget, QEvent::MouseButtonPress, at);
        send(widget, QEvent::MouseButtonRelease, at + 1);
        return at;
    }

    // A click made at `at`: sent once that time has come (a burst of quick
    // clicks), or at once, late, when it has passed (a click made while the
    // window was busy).
    static void click_at(QWidget *widget, quint64 at)
    {
        wait_until(at);
        send(widget, QEvent::MouseButtonPress, at);
        send(widget, QEvent::MouseButtonRelease, at + 1);
        last_press_store() = std::max(last_press_store().load(), at);
    }

    // Two clicks 100 ms apart: the second press comes with the double-click
    // event that the window system adds to it.
    static void double_click(QWidget *widget)
    {
        const quint64 at = next_click();
        send(widget, QEvent::MouseButtonPress, at);
        send(widget, QEvent::MouseButtonRelease, at + 1);
        // Made 100 ms after the first: handled then, or later when the first
        // click kept the window busy; never before it is made.
        wait_until(at + 100);
        send(widget, QEvent::MouseButtonPress, at + 100);
        send(widget, QEvent::MouseButtonDblClick, at + 100);
        send(widget, QEvent::MouseButtonRelease, at + 101);
        last_press_store() = at + 100;
    }

    // A click made `ago` ms before it is handled, as by a window that was
    // busy when the user clicked. With `again_after`, the user clicked once
    // more that many ms after it, while the window was still busy: that
    // click is queued behind it and handled once the window answers again.
    static void click_handled_late(QWidget *widget, quint64 ago, quint64 again_after = 0)
    {
        const quint64 at = next_click();
        if (again_after != 0) {
            wait_until(at + again_after);
            for (const auto &[type, stamp] :
                 {std::pair{QEvent::MouseButtonPress, at + again_after},
                  std::pair{QEvent::MouseButtonRelease, at + again_after + 1}}) {
                std::unique_ptr<QMouseEvent> event = mouse_event(widget, type);
                event->setTimestamp(stamp_of(stamp));
                QCoreApplication::postEvent(widget, event.release());
            }
            last_press_store() = at + again_after;
        }
        wait_until(at + ago);
        send(widget, QEvent::MouseButtonPress, at);
        send(widget, QEvent::MouseButtonRelease, at + 1);
    }

    // A mouse move over `widget`, made now.
    static void move_over(QWidget *widget)
    {
        const QPointF inside = QRectF(widget->rect()).center();
        QMouseEvent event(QEvent::MouseMove, inside, QPointF(widget->mapToGlobal(inside)),
                          Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        const quint64 at = now();
        latest_store() = std::max(latest_store().load(), at);
        event.setTimestamp(stamp_of(at));
        QApplication::sendEvent(widget, &event);
    }

    // The space bar's press or release alone on `widget`, made at `at` (no
    // later than now). A held key repeats, on X11, as a release and a press
    // made at once, which a busy window takes for real ones.
    static void space_bar(QWidget *widget, QEvent::Type type, quint64 at)
    {
        latest_store() = std::max(latest_store().load(), at);
        QKeyEvent event(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        event.setTimestamp(stamp_of(at));
        QApplication::sendEvent(widget, &event);
    }

    // A click stamped 0, as automation and assistive tools send them
    // through the window system: made at no known time.
    static void unstamped_click(QWidget *widget)
    {
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            const std::unique_ptr<QMouseEvent> event = mouse_event(widget, type);
            event->setTimestamp(0);
            QApplication::sendEvent(widget, event.get());
        }
    }

    // Records a press made elsewhere (from another thread, say), so that
    // the next click counts as a new one.
    static void made_press(quint64 at) { last_press_store() = at; }

    // The time stamp of the latest event sent; safe from any thread.
    static quint64 latest() { return latest_store().load(); }

    // From now on the events are stamped as by a 32-bit clock (X11,
    // Wayland, Windows) that wraps to 0 at `at`; returns `at`.
    // unwrap_clock() goes back to plain stamps.
    static quint64 wrap_clock_at(quint64 at)
    {
        wrap_shift() = (quint64(1) << 32) - at;
        return at;
    }
    static void unwrap_clock() { wrap_shift() = 0; }
    // The stamp that an event made at `at` carries. Never 0, which would
    // mean "made at no known time".
    static quint64 stamp_of(quint64 at)
    {
        const quint64 shift = wrap_shift().load();
        if (shift == 0)
            return at;
        const quint64 wrapped = (at + shift) & 0xFFFFFFFFu;
        return wrapped == 0 ? 1 : wrapped;
    }
    static void wait_until(quint64 at)
    {
        while (now() < at)
            QThread::msleep(1);
    }

    static std::unique_ptr<QMouseEvent> mouse_event(QWidget *widget, QEvent::Type type)
    {
        const QPointF inside = QRectF(widget->rect()).center();
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        return std::make_unique<QMouseEvent>(type, inside, QPointF(widget->mapToGlobal(inside)),
                                             Qt::LeftButton, held, Qt::NoModifier);
    }

private:
    static const QElapsedTimer &clock()
    {
        static const QElapsedTimer started = [] {
            QElapsedTimer timer;
            timer.start();
            return timer;
        }();
        return started;
    }
    static std::atomic<quint64> &latest_store()
    {
        static std::atomic<quint64> value{0};
        return value;
    }
    static std::atomic<quint64> &last_press_store()
    {
        static std::atomic<quint64> value{0};
        return value;
    }
    static std::atomic<quint64> &wrap_shift()
    {
        static std::atomic<quint64> value{0};
        return value;
    }
    static quint64 next_click()
    {
        const auto apart =
            static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval()) + 1;
        const quint64 last = last_press_store().load();
        if (last != 0)
            wait_until(last + apart);
        const quint64 at = now();
        last_press_store() = at;
        return at;
    }
    static void send(QWidget *widget, QEvent::Type type, quint64 at)
    {
        latest_store() = at;
        const std::unique_ptr<QMouseEvent> event = mouse_event(widget, type);
        event->setTimestamp(stamp_of(at));
        QApplication::sendEvent(widget, event.get());
    }
};

// A click, or a press of the space bar, on a widget, made while the GUI
// thread is blocked: prepared on the GUI thread, stamped and queued from
// another thread at the moment the user makes it, and delivered once the GUI
// thread runs its event loop again.
class InputMadeWhileBlocked
{
public:
    enum Kind
    {
        mouse_click,
        space_bar,
        space_bar_held, // its press alone
    };
    InputMadeWhileBlocked(QWidget *widget, Kind kind) : target(widget)
    {
        if (kind == mouse_click) {
            events.push_back(UserInput::mouse_event(widget, QEvent::MouseButtonPress));
            events.push_back(UserInput::mouse_event(widget, QEvent::MouseButtonRelease));
        } else {
            events.push_back(std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_Space,
                                                         Qt::NoModifier, QStringLiteral(" ")));
            if (kind == space_bar)
                events.push_back(std::make_unique<QKeyEvent>(QEvent::KeyRelease, Qt::Key_Space,
                                                             Qt::NoModifier, QStringLiteral(" ")));
        }
    }
    // From any thread. No one clicks again within 20 ms of a click.
    void make_now()
    {
        while (UserInput::now() <= UserInput::latest() + 20)
            QThread::msleep(1);
        quint64 at = UserInput::now();
        UserInput::made_press(at);
        for (std::unique_ptr<QInputEvent> &event : events) {
            event->setTimestamp(UserInput::stamp_of(at++));
            QCoreApplication::postEvent(target, event.release());
        }
    }

private:
    QWidget *target;
    std::vector<std::unique_ptr<QInputEvent>> events;
};

// Answers the next directory chooser that opens while it lives: picks
// `directory`, or cancels when it is empty. `opened` tells whether one was
// seen at all.
class ChooserAnswer
{
public:
    explicit ChooserAnswer(const QString &directory)
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this, directory] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            opened = true;
            timer.stop();
            if (directory.isEmpty()) {
                dialog->reject();
            } else {
                dialog->setDirectory(directory);
                static_cast<QDialog *>(dialog)->accept();
            }
        });
        timer.start();
    }

    bool opened = false;

private:
    QTimer timer;
};

// Gives the test its own settings store, so no test reads or writes the
// user's real settings or another test's.
class IsolatedSettings
{
public:
    IsolatedSettings()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    }
    QTemporaryDir dir;
};

} // namespace window_test
