// The main window's construction and wiring, the converter's location, the
// directory chooser and the remembered settings.

#include "app/audio_converter_gui.h"
#include "app/utils.h"
#include "window_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QVBoxLayout>

using namespace card_fixture;
using namespace window_test;

namespace {

// Tests the main window's setup with Qt Test slots: the static size and position helpers are
// checked against worked tables, while constructor behaviour that depends on the primary screen or
// on the executable's directory is checked in child processes. A parent test prepares an offscreen
// screen configuration or a copy of the program in a laid-out directory, passes its expectations
// through the two environment variables below, and runs one test function through run_child. The
// child functions skip themselves when their variable is unset, so in an ordinary run they do real
// work only when started by their parents. Chooser tests set up a ChooserAnswer with a path or a
// null string before clicking, and settings tests close one window and construct another to read
// back what was saved.
const char child_mode_variable[] = "TAPEWELL_WINDOW_TEST_CHILD";
const char child_geometry_variable[] = "TAPEWELL_WINDOW_TEST_GEOMETRY";

// Runs one test function of this program (or of a copy of it) in a child
// process and reports its output when it fails.
bool run_child(const QString &program, const QString &function, const QProcessEnvironment &env,
               QByteArray *output)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(program, {function});
    // Waits up to 60 seconds; a child that has not finished by then counts as a failure even if
    // its output so far looks fine.
    const bool finished = child.waitForFinished(60000);
    *output = child.readAll();
    // Success needs all three: the child finished in time, did not crash, and Qt Test reported no
    // failed checks through a zero exit code.
    return finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

void wait_for_deferred_init(const AudioConverterGUI &window)
{
    // QTRY_VERIFY processes events while polling, which lets the deferred lookup run; a null path
    // means "not located yet", as distinct from an empty one, for up to 10 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!window.ffmpeg_path.isNull(), 10000);
}

} // namespace

class WindowSetupTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init before and cleanup after every test function, so each one gets a fresh
    // IsolatedSettings object that lives exactly as long as that test.
    void init() { settings = std::make_unique<IsolatedSettings>(); }
    void cleanup() { settings.reset(); }

    void window_size_for_screen_data();
    void window_size_for_screen();
    void centered_position_data();
    void centered_position();
    void constructor_sizes_and_places_from_primary_screen();
    void sizing_on_the_primary_screen_data();
    void sizing_on_the_primary_screen();
    void sizing_child();
    void construction_state();
    void reset_progress_signal_zeroes_bar_at_once();

    void converter_location_data();
    void converter_location();
    void converter_location_child();

    void only_browse_buttons_open_the_chooser();
    void each_browse_button_fills_only_its_field();
    void cancelled_chooser_changes_nothing();

    void first_run_fields_are_empty();
    void settings_round_trip_keeps_texts_unchanged();
    void close_saves_all_34_keys_as_text();

private:
    // Owned here and replaced per test by init and cleanup.
    std::unique_ptr<IsolatedSettings> settings;
};

void WindowSetupTest::window_size_for_screen_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QSize>("window");

    // The rows fit a width of 80% of the screen width, truncated and kept within 600..800, and a
    // height of 85% of the screen height, truncated and kept within 600..1200: 1920x1080 gives
    // 1536 clamped to 800, and 918 exactly.
    QTest::newRow("1920x1080") << QSize(1920, 1080) << QSize(800, 918);
    QTest::newRow("1366x768") << QSize(1366, 768) << QSize(800, 652);
    QTest::newRow("2560x1440") << QSize(2560, 1440) << QSize(800, 1200);
    QTest::newRow("1440x900") << QSize(1440, 900) << QSize(800, 765);
    QTest::newRow("1280x800") << QSize(1280, 800) << QSize(800, 680);
    QTest::newRow("800x600") << QSize(800, 600) << QSize(640, 600);
    QTest::newRow("640x480") << QSize(640, 480) << QSize(600, 600);
    // Where the bounds take over.
    QTest::newRow("width 751") << QSize(751, 1080) << QSize(600, 918);
    QTest::newRow("width 752") << QSize(752, 1080) << QSize(601, 918);
    QTest::newRow("width 999") << QSize(999, 1080) << QSize(799, 918);
    QTest::newRow("width 1000") << QSize(1000, 1080) << QSize(800, 918);
    // 707 * 0.85 = 600.95 truncates to 600; 1412 * 0.85 = 1200.2 reaches the upper bound of 1200.
    QTest::newRow("height 707") << QSize(1920, 707) << QSize(800, 600);
    QTest::newRow("height 708") << QSize(1920, 708) << QSize(800, 601);
    QTest::newRow("height 1411") << QSize(1920, 1411) << QSize(800, 1199);
    QTest::newRow("height 1412") << QSize(1920, 1412) << QSize(800, 1200);
    QTest::newRow("5120x2880") << QSize(5120, 2880) << QSize(800, 1200);
    QTest::newRow("599x599") << QSize(599, 599) << QSize(600, 600);
    // A zero screen size, as when no screen is available, falls back to the 600x600 minimum.
    QTest::newRow("no screen") << QSize(0, 0) << QSize(600, 600);
}

void WindowSetupTest::window_size_for_screen()
{
    QFETCH(QSize, screen);
    QFETCH(QSize, window);
    QCOMPARE(AudioConverterGUI::window_size_for_screen(screen), window);
}

void WindowSetupTest::centered_position_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QPoint>("position");

    // Each position is (screen - window) / 2 on both axes: (1920 - 800) / 2 = 560 and (1080 - 918)
    // / 2 = 81.
    QTest::newRow("1920x1080") << QSize(1920, 1080) << QPoint(560, 81);
    QTest::newRow("1366x768") << QSize(1366, 768) << QPoint(283, 58);
    QTest::newRow("2560x1440") << QSize(2560, 1440) << QPoint(880, 120);
    QTest::newRow("1440x900") << QSize(1440, 900) << QPoint(320, 67);
    // A screen smaller than the minimum window gives a negative offset: (480 - 600) / 2 = -60.
    QTest::newRow("640x480") << QSize(640, 480) << QPoint(20, -60);
    // Floor division: -1 / 2 is -1, not 0.
    QTest::newRow("599x599") << QSize(599, 599) << QPoint(-1, -1);
}

void WindowSetupTest::centered_position()
{
    QFETCH(QSize, screen);
    QFETCH(QPoint, position);
    // The window size comes from window_size_for_screen, so each row also depends on the size
    // table above.
    const QSize window = AudioConverterGUI::window_size_for_screen(screen);
    QCOMPARE(AudioConverterGUI::centered_position(screen, window), position);
}

void WindowSetupTest::constructor_sizes_and_places_from_primary_screen()
{
    // Runs on whatever primary screen the test platform provides, so the expectations are computed
    // rather than fixed.
    QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    const QSize screen_size = screen->geometry().size();
    const QSize size = AudioConverterGUI::window_size_for_screen(screen_size);

    AudioConverterGUI window;
    QCOMPARE(window.size(), size);
    QCOMPARE(window.geometry().topLeft(), AudioConverterGUI::centered_position(screen_size, size));
    QCOMPARE(window.windowTitle(), QStringLiteral("Tapewell SD Card File Converter"));
}

// The constructor reads the primary screen itself: run it on offscreen
// screens of the worked sizes, one of them away from the desktop's origin.
void WindowSetupTest::sizing_on_the_primary_screen_data()
{
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("window");

    QTest::newRow("1920x1080") << QRect(0, 0, 1920, 1080) << QRect(560, 81, 800, 918);
    QTest::newRow("640x480") << QRect(0, 0, 640, 480) << QRect(20, -60, 600, 600);
    // The window lands at (-1, -1) although this screen starts at (300, 200): the placement is
    // computed from the screen's size alone, not offset by its origin.
    QTest::newRow("599x599 away from the origin")
        << QRect(300, 200, 599, 599) << QRect(-1, -1, 600, 600);
}

void WindowSetupTest::sizing_on_the_primary_screen()
{
    QFETCH(QRect, screen);
    QFETCH(QRect, window);

    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    // The offscreen platform reads this JSON to create a single screen with the row's origin and
    // size at 96 dpi and a device pixel ratio of 1.
    QVERIFY(write_file(config, QStringLiteral("{\"screens\": [{\"name\": \"primary\", "
                                              "\"x\": %1, \"y\": %2, \"width\": %3, "
                                              "\"height\": %4, \"logicalDpi\": 96, "
                                              "\"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                                   .arg(screen.x())
                                   .arg(screen.y())
                                   .arg(screen.width())
                                   .arg(screen.height())
                                   .toUtf8()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The platform is chosen when the process starts, which is why the check runs in a child
    // started with this environment.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    // Six numbers in order: screen width and height, then window x, y, width and height, read back
    // by sizing_child.
    env.insert(QString::fromLatin1(child_geometry_variable), QStringLiteral("%1 %2 %3 %4 %5 %6")
                                                                 .arg(screen.width())
                                                                 .arg(screen.height())
                                                                 .arg(window.x())
                                                                 .arg(window.y())
                                                                 .arg(window.width())
                                                                 .arg(window.height()));
    QByteArray output;
    // The child's merged output becomes the failure message, so the child's own comparison details
    // appear in this test's report.
    QVERIFY2(run_child(QCoreApplication::applicationFilePath(), QStringLiteral("sizing_child"), env,
                       &output),
             output.constData());
}

// Runs only as the child of sizing_on_the_primary_screen.
void WindowSetupTest::sizing_child()
{
    // SkipEmptyParts tolerates extra spaces; anything other than exactly six numbers, including an
    // unset variable, makes the function skip.
    const QStringList numbers = QString::fromLatin1(qgetenv(child_geometry_variable))
                                    .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (numbers.size() != 6)
        QSKIP("runs only as the child of sizing_on_the_primary_screen");

    // Confirms the screen configuration took effect before judging the window, so a platform that
    // ignored the file fails here rather than at the geometry check.
    QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(),
             QSize(numbers[0].toInt(), numbers[1].toInt()));
    AudioConverterGUI window;
    QCOMPARE(window.geometry(),
             QRect(numbers[2].toInt(), numbers[3].toInt(), numbers[4].toInt(), numbers[5].toInt()));
}

void WindowSetupTest::construction_state()
{
    AudioConverterGUI window;

    // The central widget holds a margin-free, spacing-free layout with the content widget as its
    // single item; the content layout has 10/5 margins and one direct item.
    QCOMPARE(window.centralWidget(), window.main_widget);
    QCOMPARE(window.main_layout->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(window.main_layout->spacing(), 0);
    QCOMPARE(window.main_layout->count(), 1);
    QCOMPARE(window.main_layout->itemAt(0)->widget(), window.content_widget);
    QCOMPARE(window.content_layout->contentsMargins(), QMargins(10, 5, 10, 5));
    QCOMPARE(window.content_layout->count(), 1);

    // One line edit per track, 32 in all; only the last is checked for placement under the content
    // widget, alongside the other controls.
    QCOMPARE(window.track_inputs.size(), 32);
    for (QWidget *widget :
         {static_cast<QWidget *>(window.input_dir), static_cast<QWidget *>(window.output_dir),
          static_cast<QWidget *>(window.progress_bar),
          static_cast<QWidget *>(window.convert_button),
          static_cast<QWidget *>(window.output_display),
          static_cast<QWidget *>(window.track_inputs.last())})
        QVERIFY(window.content_widget->isAncestorOf(widget));
    QVERIFY(window.reset_output_display);

    // No conversion is running, so no worker thread or loading timer exists yet.
    QVERIFY(!window.is_converting);
    QVERIFY(!window.thread_);
    QVERIFY(!window.loading_timer);
    // The converter is located only once the event loop runs.
    QVERIFY(window.ffmpeg_path.isNull());
    wait_for_deferred_init(window);
    // After the lookup, the path is the one resource_path gives for ffmpeg/ffmpeg and no message
    // has been written to the output display.
    QCOMPARE(window.ffmpeg_path, resource_path(QStringLiteral("ffmpeg/ffmpeg")));
    QCOMPARE(window.output_display->toPlainText(), QString());
}

void WindowSetupTest::reset_progress_signal_zeroes_bar_at_once()
{
    AudioConverterGUI window;
    window.progress_bar->setValue(42);
    // The comparison follows the emit with no event processing in between, so it passes only if
    // the connected slot runs during the emit itself.
    Q_EMIT window.reset_progress_signal();
    QCOMPARE(window.progress_bar->value(), 0);
}

// Where the converter program is looked for depends on the executable's own
// directory, so each case runs a copy of this test program from a directory
// laid out for it.
void WindowSetupTest::converter_location_data()
{
    QTest::addColumn<QString>("converter");
    QTest::addColumn<bool>("instructions");

    // The first column says what to create at ffmpeg/ffmpeg beside the copy: a file, a directory
    // or nothing; the second says whether the missing-converter message should appear.
    QTest::newRow("present") << QStringLiteral("file") << false;
    QTest::newRow("absent") << QStringLiteral("none") << true;
    QTest::newRow("a directory counts as present") << QStringLiteral("directory") << false;
}

void WindowSetupTest::converter_location()
{
    QFETCH(QString, converter);
    QFETCH(bool, instructions);

    QTemporaryDir program_dir;
    QVERIFY(program_dir.isValid());
    // A copy is needed because the window looks relative to the running executable, and the real
    // test binary's directory cannot be laid out per case.
    const QString copy = program_dir.filePath(QStringLiteral("window_setup_copy"));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    // Makes the copy readable and runnable by its owner before it is started.
    QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner));
    if (converter != QLatin1String("none")) {
        // mkpath creates the ffmpeg directory, then the last path component is made either a
        // directory or an empty file.
        QVERIFY(QDir(program_dir.path()).mkpath(QStringLiteral("ffmpeg")));
        const QString path = program_dir.filePath(QStringLiteral("ffmpeg/ffmpeg"));
        if (converter == QLatin1String("directory"))
            QVERIFY(QDir().mkdir(path));
        else
            QVERIFY(write_file(path));
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Tells the child which output text to expect; any non-empty value also stops the child from
    // skipping.
    env.insert(QString::fromLatin1(child_mode_variable),
               instructions ? QStringLiteral("instructions") : QStringLiteral("quiet"));
    // The child needs no display because it runs on the offscreen platform.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QByteArray output;
    QVERIFY2(run_child(copy, QStringLiteral("converter_location_child"), env, &output),
             output.constData());
}

// Runs only inside the copy started by converter_location.
void WindowSetupTest::converter_location_child()
{
    const QByteArray mode = qgetenv(child_mode_variable);
    if (mode.isEmpty())
        QSKIP("runs only as the child of converter_location");

    AudioConverterGUI window;
    window.show();
    wait_for_deferred_init(window);
    // canonicalPath resolves symbolic links in the temporary directory's path, matching the form
    // the window is expected to build.
    const QString program_dir = QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
    // The path is kept even when nothing is there: the conversion reports it.
    QCOMPARE(window.ffmpeg_path, program_dir + QStringLiteral("/ffmpeg/ffmpeg"));
    // Only "instructions" expects the missing-converter message; "quiet", used for both a file and
    // a directory, expects an empty display.
    if (mode == "instructions")
        QCOMPARE(window.output_display->toPlainText(),
                 QStringLiteral(
                     "FFmpeg is not found. Please ensure it is bundled with the application."));
    else
        QCOMPARE(window.output_display->toPlainText(), QString());
}

void WindowSetupTest::only_browse_buttons_open_the_chooser()
{
    AudioConverterGUI window;
    window.show();
    wait_for_deferred_init(window);

    // Exactly three push buttons are expected: two Browse buttons and the convert button.
    const QList<QPushButton *> buttons = window.findChildren<QPushButton *>();
    QCOMPARE(buttons.size(), 3);
    int choosers = 0;
    for (QPushButton *button : buttons) {
        // A null answer cancels the chooser; because a cancel leaves both fields as they were, the
        // convert button still sees empty directories whichever order findChildren returns the
        // buttons in.
        ChooserAnswer cancel{QString()};
        QTest::mouseClick(button, Qt::LeftButton);
        if (button->text() == QLatin1String("Browse")) {
            // The button's lineEdit property names its field in the failure message.
            QVERIFY2(cancel.opened, qPrintable(button->property("lineEdit").toString()));
            ++choosers;
        } else {
            QVERIFY(!cancel.opened);
            // The convert button started its checks instead.
            QCOMPARE(
                paragraphs(window.output_display),
                QStringList{QStringLiteral("Error: Please select input and output directories.")});
        }
    }
    QCOMPARE(choosers, 2);
}

void WindowSetupTest::each_browse_button_fills_only_its_field()
{
    QTemporaryDir chosen_input;
    QTemporaryDir chosen_output;
    AudioConverterGUI window;
    window.show();
    wait_for_deferred_init(window);
    window.input_dir->setText(QStringLiteral("old input"));
    window.output_dir->setText(QStringLiteral("old output"));

    // Both choosers are labelled Browse, so the buttons are told apart by their lineEdit property
    // instead.
    QPushButton *input_button = nullptr;
    QPushButton *output_button = nullptr;
    for (QPushButton *button : window.findChildren<QPushButton *>()) {
        if (button->property("lineEdit").toString() == QLatin1String("input"))
            input_button = button;
        else if (button->property("lineEdit").toString() == QLatin1String("output"))
            output_button = button;
    }
    QVERIFY(input_button && output_button);

    {
        // Each answer lives in its own block, so it ends before the fields are checked; output is
        // chosen first to show that order does not matter.
        ChooserAnswer answer(chosen_output.path());
        QTest::mouseClick(output_button, Qt::LeftButton);
        QVERIFY(answer.opened);
    }
    QCOMPARE(window.output_dir->text(), chosen_output.path());
    QCOMPARE(window.input_dir->text(), QStringLiteral("old input"));

    {
        ChooserAnswer answer(chosen_input.path());
        QTest::mouseClick(input_button, Qt::LeftButton);
        QVERIFY(answer.opened);
    }
    QCOMPARE(window.input_dir->text(), chosen_input.path());
    QCOMPARE(window.output_dir->text(), chosen_output.path());
}

void WindowSetupTest::cancelled_chooser_changes_nothing()
{
    AudioConverterGUI window;
    window.show();
    wait_for_deferred_init(window);
    // The output field is left empty, so after each cancel both fields must still hold their
    // starting values.
    window.input_dir->setText(QStringLiteral("kept"));

    for (QPushButton *button : window.findChildren<QPushButton *>()) {
        if (button->text() != QLatin1String("Browse"))
            continue;
        ChooserAnswer cancel{QString()};
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(cancel.opened);
        QCOMPARE(window.input_dir->text(), QStringLiteral("kept"));
        QCOMPARE(window.output_dir->text(), QString());
    }
}

void WindowSetupTest::first_run_fields_are_empty()
{
    AudioConverterGUI window;
    QCOMPARE(window.input_dir->text(), QString());
    QCOMPARE(window.output_dir->text(), QString());
    // std::as_const keeps the range-for from detaching the Qt container.
    for (const QLineEdit *track : std::as_const(window.track_inputs))
        QCOMPARE(track->text(), QString());
}

void WindowSetupTest::settings_round_trip_keeps_texts_unchanged()
{
    // Leading and trailing blanks, a tab and a non-ASCII letter must survive saving and loading
    // untouched, so nothing may trim or re-encode the texts.
    const QString input = QStringLiteral("  /card/with blanks  ");
    const QString output = QStringLiteral("relative/out ");
    {
        AudioConverterGUI window;
        window.input_dir->setText(input);
        window.output_dir->setText(output);
        window.track_inputs[0]->setText(QStringLiteral("01-Kick"));
        window.track_inputs[6]->setText(QStringLiteral("  07-Tom\t"));
        window.track_inputs[31]->setText(QStringLiteral("32 \u00e9"));
        // Closing is what saves the fields; the block then destroys the window before the next one
        // loads them.
        window.close();
    }
    {
        AudioConverterGUI window;
        QCOMPARE(window.input_dir->text(), input);
        QCOMPARE(window.output_dir->text(), output);
        // Only tracks 0, 6 and 31 were set; every other track must come back as empty text.
        for (int i = 0; i < 32; ++i) {
            QString expected;
            if (i == 0)
                expected = QStringLiteral("01-Kick");
            else if (i == 6)
                expected = QStringLiteral("  07-Tom\t");
            else if (i == 31)
                expected = QStringLiteral("32 \u00e9");
            QCOMPARE(window.track_inputs[i]->text(), expected);
        }
        // A cleared field is stored as empty text, not left at its old value.
        window.track_inputs[6]->clear();
        window.close();
    }
    // A third window confirms the cleared track 6 was saved as empty while track 0 kept its value.
    AudioConverterGUI window;
    QCOMPARE(window.track_inputs[6]->text(), QString());
    QCOMPARE(window.track_inputs[0]->text(), QStringLiteral("01-Kick"));
}

void WindowSetupTest::close_saves_all_34_keys_as_text()
{
    {
        // The stale value is written in its own scope, so that QSettings object is gone before the
        // window loads it; the window's load fills track 3, and setText then replaces it.
        QSettings stale(QStringLiteral("Tapewell"), QStringLiteral("Tapewell"));
        stale.setValue(QStringLiteral("track_name_3"), QStringLiteral("stale"));
    }
    AudioConverterGUI window;
    window.show();
    window.output_dir->setText(QStringLiteral("/out"));
    window.track_inputs[3]->setText(QStringLiteral("04-Bass"));
    window.close();

    QSettings store(QStringLiteral("Tapewell"), QStringLiteral("Tapewell"));
    QStringList expected_keys = {QStringLiteral("input_directory"),
                                 QStringLiteral("output_directory")};
    // Track keys are numbered from 0 to 31, giving 34 keys with the two directories.
    for (int i = 0; i < 32; ++i)
        expected_keys.append(QStringLiteral("track_name_") + QString::number(i));
    QStringList keys = store.allKeys();
    // allKeys has no guaranteed order, so both lists are sorted before comparing.
    keys.sort();
    expected_keys.sort();
    QCOMPARE(keys, expected_keys);
    // The untouched input field is still saved, as empty text.
    QCOMPARE(store.value(QStringLiteral("input_directory")).toString(), QString());
    QCOMPARE(store.value(QStringLiteral("output_directory")).toString(), QStringLiteral("/out"));
    QCOMPARE(store.value(QStringLiteral("track_name_3")).toString(), QStringLiteral("04-Bass"));
    QCOMPARE(store.value(QStringLiteral("track_name_0")).toString(), QString());
}

// QTEST_MAIN runs every slot in order; a function name on the command line, as run_child passes,
// runs only that function.
QTEST_MAIN(WindowSetupTest)
#include "tst_window_setup.moc"
