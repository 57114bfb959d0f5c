// Conversions through the main window's button: the start checks, a
// complete conversion, the loading message, a stop and its clean-up,
// closing during a conversion, the output directory link, and how the log
// shows its lines next to that link.

#include "app/audio_converter_gui.h"
#include "engine/conversion_thread.h"
#include "window_test_support.h"

#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <unistd.h>

#if defined(Q_OS_LINUX)
#include <dlfcn.h>

// Fault injection for the clean-up: the one path named here cannot be
// unlinked, as if its removal were refused by the file system. Everything
// else reaches the C library's own unlink. (Running as root, no permission
// setting can make a single file in a writable directory undeletable.)
namespace {
std::atomic<bool> refuse_unlink{false};
char refused_path[4096];
} // namespace

extern "C" int unlink(const char *path) noexcept
{
    using unlink_function = int (*)(const char *);
    static const auto real_unlink = reinterpret_cast<unlink_function>(dlsym(RTLD_NEXT, "unlink"));
    if (refuse_unlink.load() && std::strcmp(path, refused_path) == 0) {
        errno = EPERM;
        return -1;
    }
    return real_unlink(path);
}
#endif

using namespace card_fixture;
using namespace window_test;

namespace {

const QString idle_text = QStringLiteral("Concatenate and Rename Files");
const QString running_text = QStringLiteral("Stop Conversion");
const QString link_text = QStringLiteral("Open output directory");
const int channels = 4;
const int frames = 600;

// An input directory with `files` card files of four channels each.
class CardFolder
{
public:
    explicit CardFolder(int files) : card{channels, QList<int>(files, frames)}
    {
        ok = write_card(dir.path(), card);
    }
    QString path() const { return dir.path(); }

    QTemporaryDir dir;
    const SdCard card;
    bool ok = false;
};

bool link_is_last(const AudioConverterGUI &window)
{
    const QStringList lines = paragraphs(window.output_display);
    return !lines.isEmpty() && lines.last() == link_text;
}

bool conversion_ended(const AudioConverterGUI &window)
{
    return !window.is_converting && link_is_last(window);
}

// The fragment of the link paragraph, for its character format.
QTextCharFormat link_format(const QTextBrowser *log)
{
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next()) {
        if (block.text() == link_text)
            return block.begin().fragment().charFormat();
    }
    return QTextCharFormat();
}

// Where the user would click on the last paragraph reading `text`, a few
// characters in, once it is scrolled into view. Like the user's click, this
// leaves the log's cursor there. False when no paragraph reads `text`.
bool point_on_paragraph(QTextBrowser *log, const QString &text, QPoint *point)
{
    QTextBlock found;
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next()) {
        if (block.text() == text)
            found = block;
    }
    if (!found.isValid())
        return false;
    QTextCursor cursor(found);
    cursor.setPosition(found.position() + 4);
    log->setTextCursor(cursor);
    log->ensureCursorVisible();
    *point = log->cursorRect(cursor).center() + QPoint(1, 0);
    return true;
}

// Clicks the last link in the log where the user would.
bool click_link(QTextBrowser *log)
{
    QPoint point;
    if (!point_on_paragraph(log, link_text, &point) || log->anchorAt(point).isEmpty())
        return false;
    QTest::mouseClick(log->viewport(), Qt::LeftButton, Qt::NoModifier, point);
    return true;
}

// The parts of a character format that make a link, for the messages.
QString describe(const QTextCharFormat &format)
{
    return QStringLiteral("anchor %1, href \"%2\", colour %3, underline %4")
        .arg(format.isAnchor())
        .arg(format.anchorHref(), format.foreground().style() == Qt::NoBrush
                                      ? QStringLiteral("none")
                                      : format.foreground().color().name())
        .arg(format.fontUnderline());
}

bool looks_alike(const QTextCharFormat &format, const QTextCharFormat &expected)
{
    return format.isAnchor() == expected.isAnchor() &&
           format.anchorHref() == expected.anchorHref() &&
           format.foreground() == expected.foreground() &&
           format.fontUnderline() == expected.fontUnderline();
}

// Every place in the log whose character format is not what it should be:
// a link paragraph holds the link alone, with `href`; everything else,
// the format of empty paragraphs included, looks like `plain`. Empty when
// all is well.
QString misformatted(const QTextBrowser *log, const QTextCharFormat &plain, const QString &href)
{
    QTextCharFormat link;
    link.setAnchor(true);
    link.setAnchorHref(href);
    link.setForeground(QColor(Qt::cyan));
    link.setUnderlineStyle(QTextCharFormat::SingleUnderline);

    QStringList faults;
    int number = 0;
    for (QTextBlock block = log->document()->begin(); block.isValid();
         block = block.next(), ++number) {
        const bool is_link = block.text() == link_text;
        const QString where = QStringLiteral("paragraph %1 \"%2\"").arg(number).arg(block.text());
        if (!is_link && !looks_alike(block.charFormat(), plain))
            faults.append(where + QStringLiteral(": ") + describe(block.charFormat()));
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!looks_alike(format, is_link ? link : plain))
                faults.append(where + QStringLiteral(", \"") + it.fragment().text() +
                              QStringLiteral("\": ") + describe(format));
        }
    }
    return faults.join(QStringLiteral("; "));
}

// Stands in for the desktop's handler of local files.
class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

// Lets the gated converter's run `run` finish as soon as the window has asked
// the conversion to stop, from a thread of its own, since the GUI thread is
// then blocked waiting for the conversion. `on_stop` runs first, still while
// the GUI thread waits. When no stop comes within 30 s, every run is let go,
// so that a window that waits without having stopped the conversion ends its
// wait and the test fails instead of hanging.
class ReleaseOnStop
{
public:
    ReleaseOnStop(const ConversionThread *conversion, const GatedConverter &converter, int run,
                  std::function<void()> on_stop = {})
        : worker([this, conversion, &converter, run, on_stop] {
              const QDeadlineTimer deadline(30000);
              while (!conversion->stop_requested() && !abandon.load()) {
                  if (deadline.hasExpired()) {
                      qWarning("the conversion was not stopped within 30 s; every converter run "
                               "is let go");
                      converter.release_all(64);
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
              if (abandon.load())
                  return;
              if (on_stop)
                  on_stop();
              converter.release(run);
          })
    {
    }
    ~ReleaseOnStop()
    {
        abandon.store(true);
        worker.join();
    }

private:
    std::atomic<bool> abandon{false};
    std::thread worker;
};

} // namespace

class WindowConversionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void start_checks_data();
    void start_checks();
    void ds_store_alone_passes_and_a_failed_conversion_ends_idle();
    void complete_conversion_through_the_button();
    void late_first_line_shows_the_loading_message();
    void stop_during_extraction_clears_the_output_directory();
    void stop_during_the_joins_ends_stopped_and_empties_the_output();
    void stop_after_the_run_ended_changes_nothing_data();
    void stop_after_the_run_ended_changes_nothing();
    void input_during_a_stop_starts_nothing_data();
    void input_during_a_stop_starts_nothing();
    void double_click_on_start_keeps_the_conversion();
    void burst_of_clicks_is_one_action_data();
    void burst_of_clicks_is_one_action();
    void unstamped_clicks_act_as_they_come();
    void stop_before_the_first_line_leaves_the_loading_timer_to_the_engine();
    void restart_before_the_stopped_conversion_reports_keeps_the_new_run();
    void close_during_conversion_saves_waits_and_deletes_nothing();
    void unlistable_input_directory_returns_to_idle_data();
    void unlistable_input_directory_returns_to_idle();
    void unlistable_output_directory_at_stop_still_completes_the_stop();
    void link_click_keeps_the_log_and_opens_once();
    void only_the_link_is_a_link();
    void lines_show_as_written_data();
    void lines_show_as_written();
    void appended_lines_follow_the_end_of_the_log();
    void relative_output_directory_opens_from_the_working_directory_data();
    void relative_output_directory_opens_from_the_working_directory();

private:
    void make_window();
    // Fills in a conversion of `input` into `output` with the gated
    // converter, the track names from the first field on.
    void fill_in_gated(const GatedConverter &converter, const QString &input, const QString &output,
                       const QStringList &names);
    // Starts a conversion of `input` into `output` with the gated converter,
    // the track names filled in from the first field on.
    void start_gated(const GatedConverter &converter, const QString &input, const QString &output,
                     const QStringList &names);
    // Lets the first extraction end; true once its line is in the log and the
    // second extraction is held.
    bool hold_second_extraction(const GatedConverter &converter) const;
    // Lets the gated converter's first `runs` runs go and checks that the
    // conversion of tracks 1 and 2 named "01-Kick" and "02-Snare" completes
    // with both tracks whole.
    void let_kick_and_snare_complete(const GatedConverter &converter, int runs,
                                     const QString &output, const SdCard &card);
    // Fills in the fields for tracks 1 and 3 ("01-Kick", a blank track 2,
    // " 03-Snare ") of `input` into `output` with the shipped converter.
    void fill_in_kick_and_snare(const QString &input, const QString &output);
    // The log of that conversion once it has completed, a loading message at
    // its start left out.
    QStringList completed_log() const;
    // What that conversion's log must read.
    static QStringList kick_and_snare_log();

    std::unique_ptr<IsolatedSettings> settings;
    std::unique_ptr<AudioConverterGUI> window;
};

void WindowConversionTest::init()
{
    settings = std::make_unique<IsolatedSettings>();
    make_window();
}

void WindowConversionTest::cleanup()
{
    UserInput::unwrap_clock();
    window.reset();
    settings.reset();
}

void WindowConversionTest::make_window()
{
    window = std::make_unique<AudioConverterGUI>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_VERIFY(!window->ffmpeg_path.isNull());
    QCOMPARE(window->ffmpeg_path, ffmpeg_path());
}

void WindowConversionTest::fill_in_gated(const GatedConverter &converter, const QString &input,
                                         const QString &output, const QStringList &names)
{
    window->ffmpeg_path = converter.script_path;
    window->input_dir->setText(input);
    window->output_dir->setText(output);
    for (int track = 0; track < names.size(); ++track)
        window->track_inputs[track]->setText(names.at(track));
}

void WindowConversionTest::start_gated(const GatedConverter &converter, const QString &input,
                                       const QString &output, const QStringList &names)
{
    fill_in_gated(converter, input, output, names);
    UserInput::click(window->convert_button);
}

bool WindowConversionTest::hold_second_extraction(const GatedConverter &converter) const
{
    converter.release(0);
    return QTest::qWaitFor([&converter] { return converter.started(1); }, 30000) &&
           QTest::qWaitFor([this] {
               return paragraphs(window->output_display)
                   .contains(QStringLiteral("Processed 00000001.WAV track 1"));
           });
}

void WindowConversionTest::let_kick_and_snare_complete(const GatedConverter &converter, int runs,
                                                       const QString &output, const SdCard &card)
{
    converter.release_all(runs);
    QTRY_VERIFY_WITH_TIMEOUT(conversion_ended(*window), 60000);
    const QStringList lines = paragraphs(window->output_display);
    QCOMPARE(lines.value(lines.size() - 2), QStringLiteral("Conversion complete!"));
    QCOMPARE(check_track(output + QStringLiteral("/01-Kick.wav"), card, 0), QString());
    QCOMPARE(check_track(output + QStringLiteral("/02-Snare.wav"), card, 1), QString());
}

void WindowConversionTest::start_checks_data()
{
    QTest::addColumn<QString>("input");  // "<dir>" stands for an existing directory
    QTest::addColumn<QString>("output"); // what the output path is
    QTest::addColumn<QString>("error");  // "<path>" stands for the output path
    QTest::addColumn<bool>("link");

    const QString select = QStringLiteral("Error: Please select input and output directories.");
    const QString missing = QStringLiteral(
        "Error: Output directory does not exist. Please create the directory or choose another.");
    const QString not_empty = QStringLiteral("Error: Output directory must be empty. Please clear "
                                             "it or select a different output directory.");
    const QString unlistable = QStringLiteral("Error: Cannot open output directory <path>: ");

    QTest::newRow("both empty") << QString() << QStringLiteral("no text") << select << false;
    QTest::newRow("output empty") << QStringLiteral("<dir>") << QStringLiteral("no text") << select
                                  << false;
    QTest::newRow("input empty") << QString() << QStringLiteral("empty directory") << select
                                 << false;
    QTest::newRow("blanks count as filled")
        << QStringLiteral("   ") << QStringLiteral("missing") << missing << false;
    QTest::newRow("missing output")
        << QStringLiteral("<dir>") << QStringLiteral("missing") << missing << false;
    QTest::newRow("hidden file") << QStringLiteral("<dir>") << QStringLiteral(".hidden")
                                 << not_empty << true;
    QTest::newRow(".ds_store in other case")
        << QStringLiteral("<dir>") << QStringLiteral(".ds_store") << not_empty << true;
    QTest::newRow("empty sub-directory")
        << QStringLiteral("<dir>") << QStringLiteral("subdir") << not_empty << true;
    QTest::newRow("output is a regular file")
        << QStringLiteral("<dir>") << QStringLiteral("regular file")
        << unlistable + QString::fromLocal8Bit(std::strerror(ENOTDIR)) << false;
    QTest::newRow("unreadable output directory")
        << QStringLiteral("<dir>") << QStringLiteral("unreadable")
        << unlistable + QString::fromLocal8Bit(std::strerror(EACCES)) << false;
}

void WindowConversionTest::start_checks()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QString, error);
    QFETCH(bool, link);

    QTemporaryDir input_dir;
    QTemporaryDir output_parent;
    if (input == QLatin1String("<dir>"))
        input = input_dir.path();

    QString output_path = output_parent.filePath(QStringLiteral("out"));
    if (output == QLatin1String("no text")) {
        output_path.clear();
    } else if (output == QLatin1String("regular file")) {
        QVERIFY(write_file(output_path));
    } else if (output != QLatin1String("missing")) {
        QVERIFY(QDir().mkdir(output_path));
        if (output == QLatin1String("subdir"))
            QVERIFY(QDir(output_path).mkdir(QStringLiteral("subdir")));
        else if (output.startsWith(QLatin1Char('.')))
            QVERIFY(write_file(output_path + QLatin1Char('/') + output));
        else if (output == QLatin1String("unreadable")) {
            if (::geteuid() == 0)
                QSKIP("permissions do not bind the super-user");
            QVERIFY(QFile::setPermissions(output_path, QFileDevice::Permissions()));
        }
    }
    error.replace(QStringLiteral("<path>"), output_path);

    window->input_dir->setText(input);
    window->output_dir->setText(output_path);
    window->output_display->setText(QStringLiteral("left over from before"));
    window->track_inputs[0]->setText(QStringLiteral("01-Kick"));
    UserInput::click(window->convert_button);
    if (output == QLatin1String("unreadable"))
        QFile::setPermissions(output_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QStringList expected{error};
    if (link)
        expected.append(link_text);
    QCOMPARE(paragraphs(window->output_display), expected);
    if (link)
        QCOMPARE(link_format(window->output_display).anchorHref(),
                 QUrl::fromLocalFile(output_path).toString());
    QCOMPARE(window->convert_button->text(), idle_text);
    QVERIFY(!window->is_converting);
    QVERIFY(!window->thread_);
    QVERIFY(!window->loading_timer);
}

void WindowConversionTest::ds_store_alone_passes_and_a_failed_conversion_ends_idle()
{
    QTemporaryDir no_cards;
    QTemporaryDir output;
    QVERIFY(write_file(output.filePath(QStringLiteral(".DS_Store"))));
    window->input_dir->setText(no_cards.path());
    window->output_dir->setText(output.path());
    window->track_inputs[0]->setText(QStringLiteral("01-Kick"));

    UserInput::click(window->convert_button);
    QVERIFY(window->thread_);
    QTRY_VERIFY_WITH_TIMEOUT(conversion_ended(*window), 30000);
    QStringList lines = paragraphs(window->output_display);
    lines.removeAll(QString()); // the loading message may not have come
    QCOMPARE(lines.last(), link_text);
    QVERIFY(lines.contains(QStringLiteral("Error: No WAV files found in the input directory.")));
    QCOMPARE(window->convert_button->text(), idle_text);
    QVERIFY(!window->loading_timer->isActive());
}

void WindowConversionTest::fill_in_kick_and_snare(const QString &input, const QString &output)
{
    window->input_dir->setText(input);
    window->output_dir->setText(output);
    window->track_inputs[0]->setText(QStringLiteral("01-Kick"));
    window->track_inputs[1]->setText(QStringLiteral("   "));
    window->track_inputs[2]->setText(QStringLiteral(" 03-Snare "));
}

QStringList WindowConversionTest::completed_log() const
{
    QStringList lines = paragraphs(window->output_display);
    // The first line usually beats the 2 s loading message; when the machine
    // is slow the message stands first, which the loading test pins down.
    if (!lines.isEmpty() && lines.first().startsWith(QStringLiteral("Firing up the converter")))
        lines.removeFirst();
    if (lines != kick_and_snare_log())
        qWarning() << "log:" << lines;
    return lines;
}

QStringList WindowConversionTest::kick_and_snare_log()
{
    return {
        QStringLiteral("Processed 00000001.WAV track 1"),
        QStringLiteral("Processed 00000001.WAV track 3"),
        QStringLiteral("Processed 00000002.WAV track 1"),
        QStringLiteral("Processed 00000002.WAV track 3"),
        QStringLiteral("Concatenated track 1"),
        QStringLiteral("Concatenated track 3"),
        QStringLiteral("Renamed TRACK-01.wav to 01-Kick.wav"),
        QStringLiteral("Renamed TRACK-03.wav to 03-Snare.wav"),
        QStringLiteral("Cleaning up temporary files..."),
        QStringLiteral("Deleted temporary files"),
        QStringLiteral("Conversion complete!"),
        link_text,
    };
}

void WindowConversionTest::complete_conversion_through_the_button()
{
    CardFolder cards(2);
    QVERIFY(cards.ok);
    QTemporaryDir output;
    fill_in_kick_and_snare(cards.path(), output.path());
    QSignalSpy bar(window->progress_bar, &QProgressBar::valueChanged);

    UserInput::click(window->convert_button);
    QCOMPARE(window->convert_button->text(), running_text);
    QVERIFY(window->is_converting);
    QTRY_VERIFY_WITH_TIMEOUT(conversion_ended(*window), 60000);

    QCOMPARE(completed_log(), kick_and_snare_log());

    const QTextCharFormat format = link_format(window->output_display);
    QVERIFY(format.isAnchor());
    QCOMPARE(format.anchorHref(), QUrl::fromLocalFile(output.path()).toString());
    QCOMPARE(format.foreground().color(), QColor(Qt::cyan));
    QCOMPARE(format.underlineStyle(), QTextCharFormat::SingleUnderline);

    QCOMPARE(window->progress_bar->value(), 100);
    QVERIFY(bar.size() > 4);
    QCOMPARE(bar.first().first().toInt(), 0);
    QCOMPARE(window->convert_button->text(), idle_text);
    QVERIFY(!window->loading_timer->isActive());

    QCOMPARE(entries(output.path()),
             (QStringList{QStringLiteral("01-Kick.wav"), QStringLiteral("03-Snare.wav")}));
    const struct
    {
        const char *name;
        int channel;
    } tracks[] = {{"01-Kick.wav", 0}, {"03-Snare.wav", 2}};
    for (const auto &track : tracks) {
        QCOMPARE(check_track(output.filePath(QString::fromLatin1(track.name)), cards.card,
                             track.channel),
                 QString());
    }
}

void WindowConversionTest::late_first_line_shows_the_loading_message()
{
    CardFolder cards(1);
    QVERIFY(cards.ok);
    QTemporaryDir output;
    GatedConverter converter;
    start_gated(converter, cards.path(), output.path(), {QString(), QStringLiteral("02-Snare")});
    QVERIFY(window->loading_timer->isActive());
    QCOMPARE(window->progress_bar->value(), 0);
    // The one wait for the 2000 ms tick.
    const QString first_message =
        QStringLiteral("Firing up the converter, please wait a few seconds.");
    QTRY_COMPARE_WITH_TIMEOUT(window->output_display->toPlainText(), first_message, 10000);

    converter.release_all(2); // the extraction and the join
    QTRY_VERIFY_WITH_TIMEOUT(conversion_ended(*window), 60000);
    const QStringList lines = paragraphs(window->output_display);
    QCOMPARE(lines.value(0), first_message);
    QCOMPARE(lines.value(1), QStringLiteral("Processed 00000001.WAV track 2"));
    QCOMPARE(lines.value(lines.size() - 2), QStringLiteral("Conversion complete!"));
    QVERIFY(!window->loading_timer->isActive());

    QCOMPARE(check_track(output.filePath(QStringLiteral("02-Snare.wav")), cards.card, 1),
             QString());
}

void WindowConversionTest::stop_during_extraction_clears_the_output_directory()
{
    CardFolder cards(2);
    QVERIFY(cards.ok);
    QTemporaryDir output;
    QTemporaryDir other_output;
    QVERIFY(write_file(output.filePath(QStringLiteral(".DS_Store"))));
    QVERIFY(write_file(other_output.filePath(QStringLiteral("untouched.wav"))));
    GatedConverter converter;
    start_gated(converter, cards.path(), output.path(),
                {QStringLiteral("01-Kick"), QStringLiteral("02-Snare")});
    QVERIFY(hold_second_extraction(converter));
    QVERIFY(window->is_converting);

    // While the second extraction runs: a sub-directory with content, a file
    // that refuses removal, and the field pointed somewhere else.
    QVERIFY(QDir(output.path()).mkpath(QStringLiteral("keep")));
    QVERIFY(write_file(output.filePath(QStringLiteral("keep/inner.wav"))));
    const QString locked = output.filePath(QStringLiteral("locked.wav"));
    QVERIFY(write_file(locked));
#if defined(Q_OS_LINUX)
    std::strncpy(refused_path, QFile::encodeName(locked).constData(), sizeof refused_path - 1);
    refuse_unlink.store(true);
#endif
    window->output_dir->setText(other_output.path());

    {
        ReleaseOnStop release(window->thread_.get(), converter, 1);
        UserInput::click(window->convert_button);
    }
#if defined(Q_OS_LINUX)
    refuse_unlink.store(false);
#endif

    // Right after the stop: the clean-up's lines, then the stop line.
    QStringList lines = paragraphs(window->output_display);
    QCOMPARE(lines.last(), QStringLiteral("Stopping conversion..."));
    QCOMPARE(window->progress_bar->value(), 0);
    QCOMPARE(window->convert_button->text(), idle_text);
    QVERIFY(!window->is_converting);
    const qsizetype first_line = lines.indexOf(QStringLiteral("Processed 00000001.WAV track 1"));
    QVERIFY(first_line >= 0);
    QStringList cleanup_lines = lines.mid(first_line + 1, lines.size() - first_line - 2);
    cleanup_lines.sort();
    QStringList expected_cleanup = {
        QStringLiteral("Deleted ") + output.filePath(QStringLiteral(".DS_Store")),
        QStringLiteral("Deleted ") + output.filePath(QStringLiteral("00000001-01.wav")),
        QStringLiteral("Deleted ") + output.filePath(QStringLiteral("00000001-02.wav")),
    };
#if defined(Q_OS_LINUX)
    expected_cleanup.append(QStringLiteral("Error deleting file ") + locked + QStringLiteral(": ") +
                            QString::fromLocal8Bit(std::strerror(EPERM)));
#else
    expected_cleanup.append(QStringLiteral("Deleted ") + locked);
#endif
    expected_cleanup.sort();
    QCOMPARE(cleanup_lines, expected_cleanup);

    // Then what the engine said during the wait, and the link.
    QTRY_VERIFY_WITH_TIMEOUT(link_is_last(*window), 30000);
    lines = paragraphs(window->output_display);
    QCOMPARE(lines.mid(lines.indexOf(QStringLiteral("Stopping conversion..."))),
             (QStringList{QStringLiteral("Stopping conversion..."),
                          QStringLiteral("Processed 00000001.WAV track 2"),
                          QStringLiteral("Conversion stopped. Output directory cleaned up."),
                          link_text}));
    QCOMPARE(link_format(window->output_display).anchorHref(),
             QUrl::fromLocalFile(other_output.path()).toString());
    // The engine's late percentage came after the stop; the bar goes back to 0.
    QTRY_COMPARE(window->progress_bar->value(), 0);
    QCOMPARE(window->convert_button->text(), idle_text);
    QVERIFY(!window->is_converting);

#if defined(Q_OS_LINUX)
    QCOMPARE(entries(output.path()),
             (QStringList{QStringLiteral("keep"), QStringLiteral("locked.wav")}));
#else
    QCOMPARE(entries(output.path()), QStringList{QStringLiteral("keep")});
#endif
    QCOMPARE(entries(output.filePath(QStringLiteral("keep"))),
             QStringList{QStringLiteral("inner.wav")});
    QCOMPARE(entries(other_output.path()), QStringList{QStringLiteral("untouched.wav")});
    QCOMPARE(entries(cards.path()),
             (QStringList{QStringLiteral("00000001.WAV"), QStringLiteral("00000002.WAV")}));
}

void WindowConversionTest::stop_during_the_joins_ends_stopped_and_empties_the_output()
{
    // One card file, two tracks: runs 0 and 1 extract, 2 and 3 join.
    CardFolder cards(1);
    QVERIFY(cards.ok);
    QTemporaryDir output;
    GatedConverter converter;
    start_gated(converter, cards.path(), output.path(),
                {QStringLiteral("01-Kick"), QStringLiteral("02-Snare")});
    converter.release_all(2);
    QVERIFY(QTest::qWaitFor([&converter] { return converter.started(2); }, 30000));
    QTRY_VERIFY(paragraphs(window->output_display)
                    .contains(QStringLiteral("Processed 00000001.WAV track 2")));

    {
        // The stop waits for the joins, the naming and the clean-up.
        ReleaseOnStop release(window->thread_.get(), converter, 2,
                              [&converter] { converter.release(3); });
        UserInput::click(window->convert_button);
    }

    // The finished track files are removed with the rest.
    QStringList lines = paragraphs(window->output_display);
    QCOMPARE(lines.last(), QStringLiteral("Stopping conversion..."));
    const qsizetype first_deleted =
        lines.indexOf(QStringLiteral("Processed 00000001.WAV track 2")) + 1;
    QStringList deleted = lines.mid(first_deleted, lines.size() - first_deleted - 1);
    deleted.sort();
    QCOMPARE(deleted,
             (QStringList{
                 QStringLiteral("Deleted ") + output.filePath(QStringLiteral("01-Kick.wav")),
                 QStringLiteral("Deleted ") + output.filePath(QStringLiteral("02-Snare.wav"))}));
    QCOMPARE(entries(output.path()), QStringList());

    // Then the engine's lines from the wait, ending as stopped, not complete.
    QTRY_VERIFY_WITH_TIMEOUT(link_is_last(*window), 30000);
    lines = paragraphs(window->output_display);
    QCOMPARE(lines.mid(lines.indexOf(QStringLiteral("Stopping conversion..."))),
             (QStringList{
                 QStringLiteral("Stopping conversion..."), QStringLiteral("Concatenated track 1"),
                 QStringLiteral("Concatenated track 2"),
                 QStringLiteral("Renamed TRACK-01.wav to 01-Kick.wav"),
                 QStringLiteral("Renamed TRACK-02.wav to 02-Snare.wav"),
                 QStringLiteral("Cleaning up temporary files..."),
                 QStringLiteral("Deleted temporary files"),
                 QStringLiteral("Conversion stopped. Output directory cleaned up."), link_text}));
    QTRY_COMPARE(window->progress_bar->value(), 0);
    QCOMPARE(window->convert_button->text(), idle_text);
    QVERIFY(!window->is_converting);
    QCOMPARE(entries(output.path()), QStringList());
}

void WindowConversionTest::stop_after_the_run_ended_changes_nothing_data()
{
    // Tracks 1 and 3 of two card files of four channels, or track 5, which
    // the card does not have: the first extraction's piece stays.
    QTest::addColumn<bool>("fails");
    QTest::newRow("completed") << false;
    QTest::newRow("failed") << true;
}

void WindowConversionTest::stop_after_the_run_ended_changes_nothing()
{
    QFETCH(bool, fails);
    CardFolder cards(2);
    QVERIFY(cards.ok);
    QTemporaryDir output;
    fill_in_kick_and_snare(cards.path(), output.path());
    if (fails)
        window->track_inputs[4]->setText(QStringLiteral("05-Extra"));
    UserInput::click(window->convert_button);
    QVERIFY(window->is_converting);

    // The run ends, so it has made its last check of the stop flag, while the
    // window, busy elsewhere, has not yet heard of it. Then the Stop click.
    QVERIFY2(window->thread_->wait(60000), "the conversion did not end within 60 s");
    QCOMPARE(window->convert_button->text(), running_text);
    UserInput::click(window->convert_button);

    // Too late to stop: nothing is deleted and nothing says it was stopped;
    // the log ends as a complete or a failed run ends.
    const QStringList kept =
        fails ? QStringList{QStringLiteral("00000001-01.wav"), QStringLiteral("00000001-03.wav")}
              : QStringList{QStringLiteral("01-Kick.wav"), QStringLiteral("03-Snare.wav")};
    QCOMPARE(entries(output.path()), kept);
    QTRY_VERIFY_WITH_TIMEOUT(conversion_ended(*window), 30000);
    if (fails) {
        QStringList lines = paragraphs(window->output_display);
        if (lines.first().startsWith(QStringLiteral("Firing up the converter")))
            lines.removeFirst();
        QCOMPARE(lines,
                 (QStringList{QStringLiteral("Processed 00000001.WAV track 1"),
                              QStringLiteral("Processed 00000001.WAV track 3"),
                              QStringLiteral("Error: Error processing 00000001.WAV: the file has "
                                             "4 channels, so it holds no track 5"),
                              link_text}));
    } else {
        QCOMPARE(completed_log(), kick_and_snare_log());
    }
    // No late zeroing of the bar either.
    const int bar = fails ? 22 : 100;
    QTest::qWait(200);
    QCOMPARE(window->progress_bar->value(), bar);
    QCOMPARE(window->convert_button->text(), idle_text);
    QCOMPARE(entries(output.path()), kept);
    const SdCard extracted = fails ? SdCard{channels, {frames}} : cards.card;
    QCOMPARE(check_track(output.filePath(kept.at(0)), extracted, 0), QString());
    QCOMPARE(check_track(output.filePath(kept.at(1)), extracted, 2), QString());
}

void WindowConversionTest::input_during_a_stop_starts_nothing_data()
{
    // What the user does again at the button while the stop waits for the
    // running extraction, or right after the Stop click.
    QTest::addColumn<QString>("input");
    QTest::newRow("click during the wait") << QStringLiteral("click");
    QTest::newRow("space bar during the wait") << QStringLiteral("space");
    QTest::newRow("double-click on Stop") << QStringLiteral("double-click");
    // Every click on the button, the start's too, is handled 500 ms after it
    // was made (the window was busy); only a mouse move over the log, just
    // before the Stop, is handled at once. The click again is made in the
    // last part of the wait.
    QTest::newRow("click at the end of a late Stop's wait") << QStringLiteral("late stop");
    // The window is busy for 800 ms when Stop is clicked; the click again,
    // 500 ms after it, is made before the stop's wait has begun.
    QTest::newRow("click while the window was busy with a Stop") << QStringLiteral("busy stop");
    // The events' 32-bit clock wraps after the start: the Stop and
    // everything after it are stamped past the wrap.
    QTest::newRow("click during the wait, after the events' clock wrapped")
        << QStringLiteral("wrapped clock");
    // The space bar pressed during the wait and held past its end, repeated
    // as X11 does on a busy machine: releases and presses, each pair stamped
    // alike, that the window takes for real ones.
    QTest::newRow("space bar held past the end of the wait") << QStringLiteral("held space");
}

void WindowConversionTest::input_during_a_stop_starts_nothing()
{
    QFETCH(QString, input);
    CardFolder cards(1);
    QVERIFY(cards.ok);
    QTemporaryDir output;
    QVERIFY(write_file(output.filePath(QStringLiteral(".DS_Store"))));
    GatedConverter converter;
    fill_in_gated(converter, cards.path(), output.path(),
                  {QStringLiteral("01-Kick"), QStringLiteral("02-Snare")});
    if (input == QLatin1String("late stop")) {
        UserInput::click_handled_late(window->convert_button, 500);
    } else if (input == QLatin1String("wrapped clock")) {
        const quint64 wrap = UserInput::wrap_clock_at(UserInput::now() + 600);
        UserInput::move_over(window->output_display->viewport());
        QVERIFY(UserInput::click(window->convert_button) < wrap);
        UserInput::wait_until(wrap + 20);
        UserInput::move_over(window->output_display->viewport());
    } else {
        UserInput::click(window->convert_button);
    }
    QVERIFY(hold_second_extraction(converter));
    const ConversionThread *stopped = window->thread_.get();
    if (input == QLatin1String("late stop"))
        UserInput::move_over(window->output_display->viewport());

    InputMadeWhileBlocked again(window->convert_button, input == QLatin1String("space")
                                                            ? InputMadeWhileBlocked::space_bar
                                                        : input == QLatin1String("held space")
                                                            ? InputMadeWhileBlocked::space_bar_held
                                                            : InputMadeWhileBlocked::mouse_click);
    {
        ReleaseOnStop release(stopped, converter, 1, [&] {
            // A wait longer than the Stop click was late: the click again
            // comes just before the held extraction is let go.
            if (input == QLatin1String("late stop"))
                QThread::msleep(700);
            if (input != QLatin1String("double-click") && input != QLatin1String("busy stop"))
                again.make_now();
        });
        if (input == QLatin1String("double-click"))
            UserInput::double_click(window->convert_button);
        else if (input == QLatin1String("late stop"))
            UserInput::click_handled_late(window->convert_button, 500);
        else if (input == QLatin1String("busy stop"))
            UserInput::click_handled_late(window->convert_button, 800, 500);
        else
            UserInput::click(window->convert_button);
    }

    // What was made during the wait is delivered now, before the stopped
    // conversion's end, and starts nothing.
    QTRY_VERIFY_WITH_TIMEOUT(window->thread_.get() != stopped || link_is_last(*window), 30000);
    if (input == QLatin1String("held space")) {
        // Were the repeats to start a conversion, a later one would stop it:
        // that stop must not wait for a held run.
        converter.release_all(6);
        for (int repeat = 0; repeat < 3; ++repeat) {
            const quint64 at = UserInput::now();
            UserInput::space_bar(window->convert_button, QEvent::KeyRelease, at);
            UserInput::space_bar(window->convert_button, QEvent::KeyPress, at);
            QTest::qWait(33);
        }
        UserInput::space_bar(window->convert_button, QEvent::KeyRelease, UserInput::now());
    }
    QVERIFY2(window->thread_.get() == stopped, "a new conversion was started");
    QVERIFY(!window->is_converting);
    QCOMPARE(window->convert_button->text(), idle_text);
    QVERIFY(!converter.started(2));
    QCOMPARE(entries(output.path()), QStringList());
    const QStringList lines = paragraphs(window->output_display);
    QCOMPARE(lines.mid(lines.indexOf(QStringLiteral("Stopping conversion..."))),
             (QStringList{QStringLiteral("Stopping conversion..."),
                          QStringLiteral("Processed 00000001.WAV track 2"),
                          QStringLiteral("Conversion stopped. Output directory cleaned up."),
                          link_text}));

    // A click made after the stop has finished starts a new conversion.
    UserInput::click(window->convert_button);
    QVERIFY(window->is_converting);
    QVERIFY(window->thread_.get() != stopped);
    // Its two extractions and two joins.
    let_kick_and_snare_complete(converter, 6, output.path(), cards.card);
}

void WindowConversionTest::double_click_on_start_keeps_the_conversion()
{
    CardFolder cards(1);
    QVERIFY(cards.ok);
    QTemporaryDir output;
    QVERIFY(write_file(output.filePath(QStringLiteral(".DS_Store"))));
    GatedConverter converter;
    // The first extraction may run; the second is held. A stop, were the
    // second click to make one, would end the conversion before it.
    converter.release(0);
    fill_in_gated(converter, cards.path(), output.path(),
                  {QStringLiteral("01-Kick"), QStringLiteral("02-Snare")});

    UserInput::double_click(window->convert_button);
    QVERIFY2(window->is_converting, "the second click stopped the conversion");
    QCOMPARE(window->convert_button->text(), running_text);
    QVERIFY(QTest::qWaitFor([&converter] { return converter.started(1); }, 30000));
    QVERIFY(window->is_converting);
    QCOMPARE(entries(output.path()),
             (QStringList{QStringLiteral(".DS_Store"), QStringLiteral("00000001-01.wav")}));
    QVERIFY(!paragraphs(window->output_display).contains(QStringLiteral("Stopping conversion...")));

    // A Stop clicked later than the double-click stops, as ever.
    {
        ReleaseOnStop release(window->thread_.get(), converter, 1);
        UserInput::click(window->convert_button);
    }
    QCOMPARE(paragraphs(window->output_display).last(), QStringLiteral("Stopping conversion..."));
    QVERIFY(!window->is_converting);
    QCOMPARE(entries(output.path()), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(link_is_last(*window), 30000);
}

void WindowConversionTest::burst_of_clicks_is_one_action_data()
{
    // Four clicks 150 ms apart: each within the double-click interval of
    // the one before it, the last one well beyond that of the first.
    QTest::addColumn<bool>("on_stop");
    QTest::newRow("on the idle button") << false;
    QTest::newRow("on Stop") << true;
}

void WindowConversionTest::burst_of_clicks_is_one_action()
{
    QFETCH(bool, on_stop);
    QCOMPARE(QGuiApplication::styleHints()->mouseDoubleClickInterval() > 150, true);
    CardFolder cards(1);
    QVERIFY(cards.ok);
    QTemporaryDir output;
    GatedConverter converter;
    fill_in_gated(converter, cards.path(), output.path(),
                  {QStringLiteral("01-Kick"), QStringLiteral("02-Snare")});

    quint64 first = 0;
    if (on_stop) {
        UserInput::click(window->convert_button);
        QVERIFY(QTest::qWaitFor([&converter] { return converter.started(0); }, 30000));
    } else {
        first = UserInput::click(window->convert_button);
    }
    QVERIFY(window->is_converting);
    const ConversionThread *conversion = window->thread_.get();
    {
        // Should a click of the burst stop the conversion, the held
        // extraction is let go, so the stop's wait ends.
        ReleaseOnStop release(conversion, converter, 0);
        if (on_stop)
            first = UserInput::click(window->convert_button);
        for (quint64 later = 1; later <= 3; ++later)
            UserInput::click_at(window->convert_button, first + later * 150);
    }
    QVERIFY2(window->thread_.get() == conversion, "a new conversion was started");
    if (on_stop) {
        QVERIFY(!window->is_converting);
        QTRY_VERIFY_WITH_TIMEOUT(link_is_last(*window), 30000);
        QVERIFY(!window->is_converting);
        QVERIFY(!converter.started(1));
        QCOMPARE(entries(output.path()), QStringList());
        return;
    }
    QVERIFY2(window->is_converting, "a later click of the burst stopped the conversion");
    QVERIFY(!paragraphs(window->output_display).contains(QStringLiteral("Stopping conversion...")));
    // Its two extractions and two joins.
    let_kick_and_snare_complete(converter, 4, output.path(), cards.card);
}

void WindowConversionTest::unstamped_clicks_act_as_they_come()
{
    // Automation and assistive tools may send clicks stamped 0: they cannot
    // be placed in time, so each acts on its own, as a click without
    // double-click or wait rules would.
    CardFolder cards(1);
    QVERIFY(cards.ok);
    QTemporaryDir output;
    GatedConverter converter;
    fill_in_gated(converter, cards.path(), output.path(), {QStringLiteral("01-Kick")});

    UserInput::unstamped_click(window->convert_button);
    QVERIFY2(window->is_converting, "the first click started nothing");
    QVERIFY(QTest::qWaitFor([&converter] { return converter.started(0); }, 30000));
    QTest::qWait(1500);
    {
        ReleaseOnStop release(window->thread_.get(), converter, 0);
        UserInput::unstamped_click(window->convert_button);
    }
    QVERIFY2(!window->is_converting, "the second click did not stop the conversion");
    QCOMPARE(paragraphs(window->output_display).last(), QStringLiteral("Stopping conversion..."));
    QCOMPARE(entries(output.path()), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(link_is_last(*window), 30000);

    // And a third starts again.
    UserInput::unstamped_click(window->convert_button);
    QVERIFY2(window->is_converting, "the third click started nothing");
    converter.release_all(3); // the stopped extraction, this one's and its join
    QTRY_VERIFY_WITH_TIMEOUT(conversion_ended(*window), 60000);
    QCOMPARE(
        paragraphs(window->output_display).value(paragraphs(window->output_display).size() - 2),
        QStringLiteral("Conversion complete!"));
    QCOMPARE(check_track(output.filePath(QStringLiteral("01-Kick.wav")), cards.card, 0), QString());
}

void WindowConversionTest::stop_before_the_first_line_leaves_the_loading_timer_to_the_engine()
{
    CardFolder cards(1);
    QVERIFY(cards.ok);
    QTemporaryDir output;
    GatedConverter converter;
    start_gated(converter, cards.path(), output.path(), {QStringLiteral("01-Kick")});
    QTRY_VERIFY_WITH_TIMEOUT(converter.started(0), 30000);
    {
        ReleaseOnStop release(window->thread_.get(), converter, 0);
        UserInput::click(window->convert_button);
    }
    QCOMPARE(paragraphs(window->output_display),
             (QStringList{QStringLiteral("Deleted ") +
                              output.filePath(QStringLiteral("00000001-01.wav")),
                          QStringLiteral("Stopping conversion...")}));
    QVERIFY(window->loading_timer->isActive());

    QTRY_VERIFY_WITH_TIMEOUT(link_is_last(*window), 30000);
    QVERIFY(!window->loading_timer->isActive());
    QCOMPARE(paragraphs(window->output_display).mid(1),
             (QStringList{QStringLiteral("Stopping conversion..."),
                          QStringLiteral("Processed 00000001.WAV track 1"),
                          QStringLiteral("Conversion stopped. Output directory cleaned up."),
                          link_text}));
    QVERIFY(entries(output.path()).isEmpty());
}

void WindowConversionTest::restart_before_the_stopped_conversion_reports_keeps_the_new_run()
{
    CardFolder cards(2);
    QVERIFY(cards.ok);
    QTemporaryDir output;
    GatedConverter converter;
    start_gated(converter, cards.path(), output.path(),
                {QStringLiteral("01-Kick"), QStringLiteral("02-Snare")});
    QVERIFY(hold_second_extraction(converter));
    {
        ReleaseOnStop release(window->thread_.get(), converter, 1);
        window->toggle_conversion();
    }
    // The stopped conversion's last line and its end are queued; a start that
    // comes before the event loop delivers them must not be ended by them.
    window->toggle_conversion();
    QVERIFY(window->is_converting);
    QTest::qWait(300);
    QVERIFY(window->is_converting);
    QCOMPARE(window->convert_button->text(), running_text);
    QVERIFY(!paragraphs(window->output_display)
                 .contains(QStringLiteral("Conversion stopped. Output directory cleaned up.")));

    // The new run goes on to its end and can be followed as usual: runs 0
    // and 1 were the first conversion's, 2 to 5 its extractions, 6 and 7 the
    // joins.
    let_kick_and_snare_complete(converter, 8, output.path(), cards.card);
}

void WindowConversionTest::close_during_conversion_saves_waits_and_deletes_nothing()
{
    CardFolder cards(2);
    QVERIFY(cards.ok);
    QTemporaryDir output;
    GatedConverter converter;
    start_gated(converter, cards.path(), output.path(),
                {QStringLiteral("01-Kick"), QStringLiteral(" 02-Snare ")});
    QVERIFY(hold_second_extraction(converter));
    const QStringList log_before = paragraphs(window->output_display);

    // What the store holds at the moment the conversion is asked to stop.
    QString saved_output;
    QString saved_track;
    {
        ReleaseOnStop release(window->thread_.get(), converter, 1, [&] {
            QSettings store(QStringLiteral("Tapewell"), QStringLiteral("Tapewell"));
            saved_output = store.value(QStringLiteral("output_directory")).toString();
            saved_track = store.value(QStringLiteral("track_name_1")).toString();
        });
        QVERIFY(window->close());
    }
    QCOMPARE(saved_output, output.path());
    QCOMPARE(saved_track, QStringLiteral(" 02-Snare "));

    // Closing waited for the worker and cleared nothing.
    QVERIFY(!window->thread_->isRunning());
    QVERIFY(window->isHidden());
    QCOMPARE(paragraphs(window->output_display), log_before);
    QCOMPARE(entries(output.path()),
             (QStringList{QStringLiteral("00000001-01.wav"), QStringLiteral("00000001-02.wav")}));
    QCOMPARE(window->convert_button->text(), running_text);

    // The engine's last lines are still delivered afterwards, harmlessly.
    QTRY_VERIFY_WITH_TIMEOUT(conversion_ended(*window), 30000);
    QCOMPARE(entries(output.path()).size(), 2);
}

void WindowConversionTest::unlistable_input_directory_returns_to_idle_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("reason");
    QTest::newRow("missing") << QStringLiteral("missing") << ENOENT;
    QTest::newRow("a regular file") << QStringLiteral("file") << ENOTDIR;
    QTest::newRow("unreadable") << QStringLiteral("unreadable") << EACCES;
}

void WindowConversionTest::unlistable_input_directory_returns_to_idle()
{
    QFETCH(QString, kind);
    QFETCH(int, reason);
    Q_UNUSED(reason);

    QTemporaryDir parent;
    QTemporaryDir output;
    const QString input = parent.filePath(QStringLiteral("card"));
    if (kind == QLatin1String("file")) {
        QVERIFY(write_file(input));
    } else if (kind == QLatin1String("unreadable")) {
        if (::geteuid() == 0)
            QSKIP("permissions do not bind the super-user");
        QVERIFY(QDir().mkdir(input));
        QVERIFY(QFile::setPermissions(input, QFileDevice::Permissions()));
    }
    window->input_dir->setText(input);
    window->output_dir->setText(output.path());
    window->track_inputs[0]->setText(QStringLiteral("01-Kick"));

    // Readable again at the end, so that the temporary directory can go.
    const auto restore = qScopeGuard([&] {
        if (kind == QLatin1String("unreadable"))
            QFile::setPermissions(input, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    UserInput::click(window->convert_button);

    const QStringList lines = paragraphs(window->output_display);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.first().startsWith(QStringLiteral("Error: ")), qPrintable(lines.first()));
    QVERIFY2(lines.first().contains(input), qPrintable(lines.first()));
    QCOMPARE(lines.last(), link_text);
    QCOMPARE(window->convert_button->text(), idle_text);
    QVERIFY(!window->is_converting);
    QVERIFY(!window->thread_);
    QVERIFY(!window->loading_timer->isActive());
    QCOMPARE(window->progress_bar->value(), 0);
    QVERIFY(entries(output.path()).isEmpty());

    // Nothing is stuck: the next press starts again instead of stopping.
    UserInput::click(window->convert_button);
    QCOMPARE(paragraphs(window->output_display).size(), 2);
    QVERIFY(!window->is_converting);
}

void WindowConversionTest::unlistable_output_directory_at_stop_still_completes_the_stop()
{
    CardFolder cards(1);
    QVERIFY(cards.ok);
    QTemporaryDir parent;
    const QString output = parent.filePath(QStringLiteral("out"));
    const QString moved = parent.filePath(QStringLiteral("moved"));
    QVERIFY(QDir().mkdir(output));
    GatedConverter converter;
    start_gated(converter, cards.path(), output,
                {QStringLiteral("01-Kick"), QStringLiteral("02-Snare")});
    QVERIFY(hold_second_extraction(converter));

    // The output directory is replaced by a file behind the window's back.
    QVERIFY(QDir().rename(output, moved));
    QVERIFY(write_file(output));
    {
        ReleaseOnStop release(window->thread_.get(), converter, 1);
        UserInput::click(window->convert_button);
    }

    QStringList lines = paragraphs(window->output_display);
    QCOMPARE(lines.mid(lines.size() - 2),
             (QStringList{QStringLiteral("Error deleting file ") + output + QStringLiteral(": ") +
                              QString::fromLocal8Bit(std::strerror(ENOTDIR)),
                          QStringLiteral("Stopping conversion...")}));
    QCOMPARE(window->convert_button->text(), idle_text);
    QVERIFY(!window->is_converting);
    QCOMPARE(window->progress_bar->value(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(link_is_last(*window), 30000);
    QTRY_COMPARE(window->progress_bar->value(), 0);

    QVERIFY(QFileInfo(output).isFile());
    QCOMPARE(entries(moved), QStringList{QStringLiteral("00000001-01.wav")});
}

void WindowConversionTest::link_click_keeps_the_log_and_opens_once()
{
    OpenedUrls opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    QTemporaryDir input;
    QTemporaryDir output;
    QTemporaryDir elsewhere;
    QVERIFY(write_file(output.filePath(QStringLiteral("occupied"))));
    window->input_dir->setText(input.path());
    window->output_dir->setText(output.path());

    // Several links over the window's life; each click still opens once.
    UserInput::click(window->convert_button);
    UserInput::click(window->convert_button);
    UserInput::click(window->convert_button);
    const QStringList log = paragraphs(window->output_display);
    QCOMPARE(log.last(), link_text);

    // The field, not the link, decides which directory opens.
    window->output_dir->setText(elsewhere.path());
    QVERIFY(click_link(window->output_display));
    QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(elsewhere.path())});
    QCOMPARE(paragraphs(window->output_display), log);

    QVERIFY(click_link(window->output_display));
    QCOMPARE(opened.urls.size(), 2);
    QCOMPARE(paragraphs(window->output_display), log);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void WindowConversionTest::only_the_link_is_a_link()
{
    OpenedUrls opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    const auto unset_handler =
        qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
    QTextBrowser *log = window->output_display;

    // What a line of a fresh log looks like.
    window->update_output(QStringLiteral("A line of a fresh log"));
    const QTextCharFormat plain = log->document()->begin().begin().fragment().charFormat();
    QVERIFY(!plain.isAnchor());
    QVERIFY(!plain.fontUnderline());

    CardFolder cards(1);
    QVERIFY(cards.ok);
    QTemporaryDir occupied;
    QVERIFY(write_file(occupied.filePath(QStringLiteral("taken.wav"))));
    const QString occupied_href = QUrl::fromLocalFile(occupied.path()).toString();
    const QString not_empty = QStringLiteral("Error: Output directory must be empty. Please clear "
                                             "it or select a different output directory.");

    // A start that fails its checks leaves the first link; the user clicks
    // it, which leaves the log's cursor inside the link.
    window->input_dir->setText(cards.path());
    window->output_dir->setText(occupied.path());
    UserInput::click(window->convert_button);
    QCOMPARE(paragraphs(log), (QStringList{not_empty, link_text}));
    QCOMPARE(misformatted(log, plain, occupied_href), QString());
    QVERIFY(click_link(log));
    QCOMPARE(opened.urls.size(), 1);

    // Two conversions in the same window after it.
    GatedConverter converter;
    QTemporaryDir outputs[2];
    int runs = 0;
    for (const QTemporaryDir &output : outputs) {
        start_gated(converter, cards.path(), output.path(), {QStringLiteral("01-Kick")});
        QVERIFY(window->is_converting);
        // The loading message's tick, without waiting the 2 s for it.
        window->update_loading_message();
        QCOMPARE(misformatted(log, plain, QString()), QString());

        runs += 2; // the extraction and the join
        converter.release_all(runs);
        QTRY_VERIFY_WITH_TIMEOUT(conversion_ended(*window), 60000);
        QVERIFY(paragraphs(log).contains(QStringLiteral("Conversion complete!")));
        QCOMPARE(misformatted(log, plain, QUrl::fromLocalFile(output.path()).toString()),
                 QString());

        // A click on an engine line opens nothing; one on the link still does.
        QPoint point;
        QVERIFY(point_on_paragraph(log, QStringLiteral("Processed 00000001.WAV track 1"), &point));
        QCOMPARE(log->anchorAt(point), QString());
        const qsizetype opened_before = opened.urls.size();
        QTest::mouseClick(log->viewport(), Qt::LeftButton, Qt::NoModifier, point);
        QCOMPARE(opened.urls.size(), opened_before);
        QVERIFY(click_link(log));
        QCOMPARE(opened.urls.size(), opened_before + 1);
    }

    // And a start that fails its checks after them.
    window->output_dir->setText(occupied.path());
    UserInput::click(window->convert_button);
    QCOMPARE(paragraphs(log), (QStringList{not_empty, link_text}));
    QCOMPARE(misformatted(log, plain, occupied_href), QString());
}

void WindowConversionTest::lines_show_as_written_data()
{
    // Text that, taken for markup, would show otherwise than written.
    QTest::addColumn<QString>("name");
    QTest::newRow("bold tag") << QStringLiteral("<b>Kick");
    QTest::newRow("italic tag") << QStringLiteral("<i>Vox");
    QTest::newRow("escaped angle bracket") << QStringLiteral("&lt;Pad&gt;");
    QTest::newRow("line break tag") << QStringLiteral("Keys<br>Synth");
    QTest::newRow("paragraph tag") << QStringLiteral("<p>Bass");
}

// The name goes into the output directory's name and is a track name, so
// that it shows in the window's own lines and in the engine's.
void WindowConversionTest::lines_show_as_written()
{
    QFETCH(QString, name);
    QTextBrowser *log = window->output_display;

    // Straight through the window's slots.
    window->update_output(QStringLiteral("Error: ") + name);
    window->on_thread_output(name);
    QCOMPARE(paragraphs(log), (QStringList{QStringLiteral("Error: ") + name, name}));

    CardFolder cards(1);
    QVERIFY(cards.ok);
    QTemporaryDir parent;
    const QString output = parent.filePath(QStringLiteral("out ") + name);
    QVERIFY(QDir().mkdir(output));
    GatedConverter converter;

    // A stop names what its clean-up deleted.
    start_gated(converter, cards.path(), output, {name});
    QTRY_VERIFY_WITH_TIMEOUT(converter.started(0), 30000);
    {
        ReleaseOnStop release(window->thread_.get(), converter, 0);
        UserInput::click(window->convert_button);
    }
    QStringList lines = paragraphs(log);
    QCOMPARE(lines.mid(lines.size() - 2),
             (QStringList{QStringLiteral("Deleted ") + output + QStringLiteral("/00000001-01.wav"),
                          QStringLiteral("Stopping conversion...")}));
    QTRY_VERIFY_WITH_TIMEOUT(link_is_last(*window), 30000);

    // A conversion names the track file.
    start_gated(converter, cards.path(), output, {name});
    converter.release_all(3); // the stopped extraction, this one's and its join
    QTRY_VERIFY_WITH_TIMEOUT(conversion_ended(*window), 60000);
    lines = paragraphs(log);
    if (!lines.isEmpty() && lines.first().startsWith(QStringLiteral("Firing up the converter")))
        lines.removeFirst();
    QCOMPARE(lines, (QStringList{
                        QStringLiteral("Processed 00000001.WAV track 1"),
                        QStringLiteral("Concatenated track 1"),
                        QStringLiteral("Renamed TRACK-01.wav to ") + name + QStringLiteral(".wav"),
                        QStringLiteral("Cleaning up temporary files..."),
                        QStringLiteral("Deleted temporary files"),
                        QStringLiteral("Conversion complete!"),
                        link_text,
                    }));
    QCOMPARE(check_track(output + QLatin1Char('/') + name + QStringLiteral(".wav"), cards.card, 0),
             QString());

    // A start's check names the output path.
    const QString file = parent.filePath(QStringLiteral("file ") + name);
    QVERIFY(write_file(file));
    window->output_dir->setText(file);
    UserInput::click(window->convert_button);
    QCOMPARE(paragraphs(log),
             QStringList{QStringLiteral("Error: Cannot open output directory ") + file +
                         QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(ENOTDIR))});
}

void WindowConversionTest::appended_lines_follow_the_end_of_the_log()
{
    QTextBrowser *log = window->output_display;
    QScrollBar *scroll_bar = log->verticalScrollBar();
    for (int line = 1; line <= 40; ++line)
        window->update_output(QStringLiteral("Line ") + QString::number(line));
    QVERIFY(scroll_bar->maximum() > 0);
    QCOMPARE(scroll_bar->value(), scroll_bar->maximum());

    // Scrolled back by the user, the view stays where the user put it.
    scroll_bar->setValue(0);
    window->on_thread_output(QStringLiteral("Line 41"));
    QCOMPARE(scroll_bar->value(), 0);

    // Back at the end, it follows again.
    scroll_bar->setValue(scroll_bar->maximum());
    const int end_before = scroll_bar->maximum();
    window->on_thread_output(QStringLiteral("Line 42"));
    QVERIFY(scroll_bar->maximum() > end_before);
    QCOMPARE(scroll_bar->value(), scroll_bar->maximum());
    QCOMPARE(paragraphs(log).size(), 42);
}

void WindowConversionTest::relative_output_directory_opens_from_the_working_directory_data()
{
    QTest::addColumn<QString>("output"); // relative to the working directory
    QTest::addColumn<bool>("absolute");  // typed as an absolute path instead

    QTest::newRow("relative") << QStringLiteral("out") << false;
    QTest::newRow("relative, two levels") << QStringLiteral("cards/out") << false;
    QTest::newRow("absolute") << QStringLiteral("out") << true;
}

void WindowConversionTest::relative_output_directory_opens_from_the_working_directory()
{
    QFETCH(QString, output);
    QFETCH(bool, absolute);

    OpenedUrls opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    QTemporaryDir working_dir;
    QTemporaryDir input;
    const QString previous_dir = QDir::currentPath();
    const auto restore = qScopeGuard([&previous_dir] {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QDir::setCurrent(previous_dir);
    });
    QVERIFY(QDir::setCurrent(working_dir.path()));
    const QString resolved =
        QFileInfo(working_dir.path()).canonicalFilePath() + QLatin1Char('/') + output;
    QVERIFY(QDir().mkpath(resolved));
    QVERIFY(write_file(resolved + QStringLiteral("/taken.wav")));
    const QUrl expected = QUrl::fromLocalFile(resolved);

    window->input_dir->setText(input.path());
    window->output_dir->setText(absolute ? resolved : output);
    UserInput::click(window->convert_button);
    QCOMPARE(paragraphs(window->output_display).last(), link_text);
    QCOMPARE(link_format(window->output_display).anchorHref(), expected.toString());

    QVERIFY(click_link(window->output_display));
    QCOMPARE(opened.urls, QList<QUrl>{expected});

    // An emptied field names no directory, not the working directory.
    window->output_dir->clear();
    QVERIFY(click_link(window->output_display));
    QCOMPARE(opened.urls, QList<QUrl>{expected});
}

QTEST_MAIN(WindowConversionTest)
#include "tst_window_conversion.moc"
