#pragma once

// Fixtures shared by the window's suites: the log's paragraphs, a gated
// stand-in for the converter program, answering the directory chooser and a
// settings store of the test's own. Card files, the check of the converter's
// output and the script writer come from tests/support/card_fixture.h.

#include "tests/support/card_fixture.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>

#include <memory>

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
                                        "while [ ! -e \"$gate/go-$n\" ]; do sleep 0.02; done\n"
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
