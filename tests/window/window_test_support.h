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

#include <atomic>
#include <memory>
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
// apart from real time). Clicks made one after the other are further apart
// than the double-click interval unless a test makes a double-click: the
// clock then skips ahead, as if the user had paused.
class UserInput
{
public:
    // Now, on the input clock; safe from any thread.
    static quint64 now() { return 1000000 + static_cast<quint64>(clock().elapsed()) + skip(); }

    static void click(QWidget *widget)
    {
        const quint64 at = next_click();
        send(widget, QEvent::MouseButtonPress, at);
        send(widget, QEvent::MouseButtonRelease, at + 1);
    }

    // Two clicks 100 ms apart: the second press comes with the double-click
    // event that the window system adds to it.
    static void double_click(QWidget *widget)
    {
        const quint64 at = next_click();
        send(widget, QEvent::MouseButtonPress, at);
        send(widget, QEvent::MouseButtonRelease, at + 1);
        send(widget, QEvent::MouseButtonPress, at + 100);
        send(widget, QEvent::MouseButtonDblClick, at + 100);
        send(widget, QEvent::MouseButtonRelease, at + 101);
        last_press() = at + 100;
    }

    // The time stamp of the latest event sent; safe from any thread.
    static quint64 latest() { return latest_store().load(); }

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
    static std::atomic<quint64> &skip_store()
    {
        static std::atomic<quint64> value{0};
        return value;
    }
    static quint64 skip() { return skip_store().load(); }
    static std::atomic<quint64> &latest_store()
    {
        static std::atomic<quint64> value{0};
        return value;
    }
    static quint64 &last_press()
    {
        static quint64 value = 0;
        return value;
    }
    static quint64 next_click()
    {
        const auto apart =
            static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval()) + 1;
        quint64 at = now();
        if (last_press() != 0 && at < last_press() + apart) {
            skip_store() += last_press() + apart - at;
            at = now();
        }
        last_press() = at;
        return at;
    }
    static void send(QWidget *widget, QEvent::Type type, quint64 at)
    {
        latest_store() = at;
        const std::unique_ptr<QMouseEvent> event = mouse_event(widget, type);
        event->setTimestamp(at);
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
        space_bar
    };
    InputMadeWhileBlocked(QWidget *widget, Kind kind) : target(widget)
    {
        if (kind == mouse_click) {
            events.push_back(UserInput::mouse_event(widget, QEvent::MouseButtonPress));
            events.push_back(UserInput::mouse_event(widget, QEvent::MouseButtonRelease));
        } else {
            events.push_back(std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_Space,
                                                         Qt::NoModifier, QStringLiteral(" ")));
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
        for (std::unique_ptr<QInputEvent> &event : events) {
            event->setTimestamp(at++);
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
