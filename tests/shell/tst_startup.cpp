// Tapewell started as a process, offscreen: the toolkit environment it runs
// with, the splash image look-up and its fallback, the logo, the font, the
// working directory rule and the exit code once the window is closed. A
// preloaded fixture library records what the process saw and closes the
// window; the product itself has no switch for this.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Tests compare the child's whole standard output against this exact text, so any change in its
// wording or newline fails them.
const QByteArray splash_warning = "Warning: Could not load splash image\n";
// In layouts that ship no font file, this is expected as the last line of standard output.
const QByteArray font_warning = "Warning: Could not load custom font, using system default\n";
// Read only after checking that it exists; shipped_font_is_used skips when it is missing.
const char dejavu_sans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

using Environment = QMap<QString, QString>; // a null value removes the variable

// exit_code stays -1 when the record directory cannot be made, or when the child times out or does
// not exit normally, so every test's exit-code check fails then.
struct StartupRun
{
    int exit_code = -1;
    QByteArray standard_output;
    // Key/value pairs read back from the fixture's record file, e.g. "shown" mapped to
    // "splash,main"; empty when no record was written.
    QMap<QString, QString> seen;
};

// Creates any missing parent directories, then saves a solid PNG of the given size; returns false
// if either step fails, and callers turn that into a test failure.
bool write_image(const QString &path, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkYellow);
    return QDir().mkpath(QFileInfo(path).path()) && image.save(path, "PNG");
}

// A copy of the built executable, so that its program directory holds only
// what a test puts there.
bool install_copy(const QString &directory)
{
    // QFile::copy does not overwrite an existing target, so each test installs into a fresh
    // temporary directory.
    return QDir().mkpath(directory) && QFile::copy(QStringLiteral(TAPEWELL_EXECUTABLE),
                                                   directory + QStringLiteral("/Tapewell"));
}

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void toolkit_environment_is_fixed_data();
    void toolkit_environment_is_fixed();
    void splash_image_look_up_data();
    void splash_image_look_up();
    void shipped_font_is_used();
    void logo_follows_screen_scale_data();
    void logo_follows_screen_scale();
    void leaves_root_working_directory_data();
    void leaves_root_working_directory();

private:
    // An empty working directory means the record directory. Entries in environment override the
    // variables run sets itself, and null values remove them.
    StartupRun run(const QString &program, const QString &working_directory = QString(),
                   const Environment &environment = {});
};

StartupRun StartupTest::run(const QString &program, const QString &working_directory,
                            const Environment &environment)
{
    StartupRun result;
    // Holds the record file and is removed when run returns, so all parsing happens before that.
    QTemporaryDir record_dir;
    if (!record_dir.isValid())
        return result;
    const QString record_file = record_dir.filePath(QStringLiteral("seen.txt"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // These are set before the caller's entries are applied, so an entry with the same name
    // replaces or removes them.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TAPEWELL_STARTUP_PROBE));
    env.insert(QStringLiteral("TAPEWELL_STARTUP_PROBE_OUTPUT"), record_file);
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        if (it.value().isNull())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }

    QProcess process;
    process.setProcessEnvironment(env);
    // The default working directory is the record directory, which is not the program's own
    // directory.
    process.setWorkingDirectory(working_directory.isEmpty() ? record_dir.path()
                                                            : working_directory);
    process.start(program, {});
    // Two-minute limit. On a timeout or abnormal exit, the child is killed and the default result
    // is returned.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exit_code = process.exitCode();
    result.standard_output = process.readAllStandardOutput();

    QFile file(record_file);
    if (file.open(QIODevice::ReadOnly)) {
        // Each line is split at its first '=', so values may contain '='. Lines with no '=', or
        // that start with one, are skipped, and a repeated key keeps its last value.
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            if (equals > 0)
                result.seen.insert(line.left(equals), line.mid(equals + 1));
        }
    }
    return result;
}

void StartupTest::toolkit_environment_is_fixed_data()
{
    QTest::addColumn<Environment>("inherited");

    // Null values remove each variable from the child's environment.
    QTest::newRow("not inherited") << Environment{{"QT_PLUGIN_PATH", QString()},
                                                  {"QT_ENABLE_HIGHDPI_SCALING", QString()},
                                                  {"QT_AUTO_SCREEN_SCALE_FACTOR", QString()},
                                                  {"QT_SCALE_FACTOR_ROUNDING_POLICY", QString()}};
    // Non-default inherited values; the expectations below are the same as in the first row.
    QTest::newRow("inherited other values")
        << Environment{{"QT_PLUGIN_PATH", QDir::tempPath()},
                       {"QT_ENABLE_HIGHDPI_SCALING", "0"},
                       {"QT_AUTO_SCREEN_SCALE_FACTOR", "0"},
                       {"QT_SCALE_FACTOR_ROUNDING_POLICY", "Round"}};
}

void StartupTest::toolkit_environment_is_fixed()
{
    QFETCH(Environment, inherited);

    const StartupRun started = run(QStringLiteral(TAPEWELL_EXECUTABLE), QString(), inherited);
    QCOMPARE(started.exit_code, 0);
    // The program must see these four variables with fixed values whatever it inherited.
    QCOMPARE(started.seen.value(QStringLiteral("env.QT_PLUGIN_PATH")), QString(""));
    QCOMPARE(started.seen.value(QStringLiteral("env.QT_ENABLE_HIGHDPI_SCALING")),
             QStringLiteral("1"));
    QCOMPARE(started.seen.value(QStringLiteral("env.QT_AUTO_SCREEN_SCALE_FACTOR")),
             QStringLiteral("1"));
    QCOMPARE(started.seen.value(QStringLiteral("env.QT_SCALE_FACTOR_ROUNDING_POLICY")),
             QStringLiteral("PassThrough"));
    // The build tree ships the image: no splash warning.
    QVERIFY(!started.standard_output.contains(splash_warning));
    // The splash is shown first, then the main window.
    QCOMPARE(started.seen.value(QStringLiteral("shown")), QStringLiteral("splash,main"));
}

void StartupTest::splash_image_look_up_data()
{
    // Layout around a copy of the executable in <temp>/App/bin:
    // "search:WxH" puts deckmark.png into <temp>/App/Resources (the first
    // "assets" candidate), "search-empty" makes that directory without it,
    // "direct:WxH" puts it at bin/assets/deckmark.png, "direct-dir" makes a
    // directory there, "direct-damaged" a file that is no image.
    QTest::addColumn<QStringList>("layout");
    QTest::addColumn<bool>("warned");
    QTest::addColumn<QString>("splash");
    QTest::addColumn<QString>("logo");

    const QString text_logo =
        QStringLiteral("text font-size: 24px; color: white; font-weight: bold;");
    // With no image, the splash is 400x100 at scale 1 and the logo falls back to styled text.
    QTest::newRow("no image anywhere") << QStringList() << true << "400x100@1" << text_logo;
    // The logo is scaled to 144 pixels tall with its proportions kept: 100x50 gives 288x144,
    // 1200x300 gives 576x144 and 300x72 gives 600x144.
    QTest::newRow("search path only") << QStringList{"search:100x50"} << false << "100x50@1"
                                      << "pixmap 288x144@1";
    QTest::newRow("beside the executable only")
        << QStringList{"direct:1200x300"} << false << "1200x300@1"
        << "pixmap 576x144@1";
    QTest::newRow("search path without image, direct path has it")
        << QStringList{"search-empty", "direct:300x72"} << false << "300x72@1"
        << "pixmap 600x144@1";
    // When both exist, the Resources image wins, as both the splash and logo sizes show.
    QTest::newRow("both: search path wins")
        << QStringList{"search:100x50", "direct:300x72"} << false << "100x50@1"
        << "pixmap 288x144@1";
    // A directory or a non-image at the direct path counts as no image: warning and fallback.
    QTest::newRow("directory in place of the image")
        << QStringList{"search-empty", "direct-dir"} << true << "400x100@1" << text_logo;
    QTest::newRow("damaged image")
        << QStringList{"direct-damaged"} << true << "400x100@1" << text_logo;
}

void StartupTest::splash_image_look_up()
{
    QFETCH(QStringList, layout);
    QFETCH(bool, warned);
    QFETCH(QString, splash);
    QFETCH(QString, logo);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString bin = temp.filePath(QStringLiteral("App/bin"));
    const QString resources = temp.filePath(QStringLiteral("App/Resources"));
    const QString direct = bin + QStringLiteral("/assets/deckmark.png");
    QVERIFY(install_copy(bin));
    for (const QString &entry : layout) {
        // Entries are kind[:WxH]. "search:100x50" gives width 100 and height 50; kinds without a
        // size give 0 and 0, which their branches never use.
        const QString kind = entry.section(QLatin1Char(':'), 0, 0);
        const QString size = entry.section(QLatin1Char(':'), 1);
        const int width = size.section(QLatin1Char('x'), 0, 0).toInt();
        const int height = size.section(QLatin1Char('x'), 1).toInt();
        if (kind == QLatin1String("search")) {
            QVERIFY(write_image(resources + QStringLiteral("/deckmark.png"), width, height));
        } else if (kind == QLatin1String("search-empty")) {
            QVERIFY(QDir().mkpath(resources));
        } else if (kind == QLatin1String("direct")) {
            QVERIFY(write_image(direct, width, height));
        } else if (kind == QLatin1String("direct-dir")) {
            QVERIFY(QDir().mkpath(direct));
        } else if (kind == QLatin1String("direct-damaged")) {
            QVERIFY(QDir().mkpath(QFileInfo(direct).path()));
            QFile damaged(direct);
            QVERIFY(damaged.open(QIODevice::WriteOnly));
            // The content does not form a complete image, although it sits under the image's name.
            damaged.write("\x89PNG\r\n\x1a\nnot really");
        }
    }

    // Runs the copy in bin, with the record directory as its working directory.
    const StartupRun started = run(bin + QStringLiteral("/Tapewell"));
    QCOMPARE(started.exit_code, 0);
    // Exactly the one splash line when warned, then the font's (this layout
    // ships no font).
    QCOMPARE(started.standard_output, (warned ? splash_warning : QByteArray()) + font_warning);
    QCOMPARE(started.seen.value(QStringLiteral("splash.size")), splash);
    // The corner colour is checked only for the fallback splash drawn when no image loads.
    if (warned)
        QCOMPARE(started.seen.value(QStringLiteral("splash.corner")), QStringLiteral("#000000"));
    QCOMPARE(started.seen.value(QStringLiteral("splash.stays_on_top")), QStringLiteral("1"));
    // Shown first, closed on the main window.
    QCOMPARE(started.seen.value(QStringLiteral("shown")), QStringLiteral("splash,main"));
    // Once start-up is done, the splash is hidden and the main window is visible.
    QCOMPARE(started.seen.value(QStringLiteral("splash.visible")), QStringLiteral("0"));
    QCOMPARE(started.seen.value(QStringLiteral("main.visible")), QStringLiteral("1"));
    QCOMPARE(started.seen.value(QStringLiteral("logo")), logo);
    // Styling goes on as usual without the font.
    QCOMPARE(started.seen.value(QStringLiteral("font")), QStringLiteral("Arial,14"));
    // 1044 is the style sheet length that the styling test checks character by character.
    QCOMPARE(started.seen.value(QStringLiteral("stylesheet.length")), QStringLiteral("1044"));
}

void StartupTest::shipped_font_is_used()
{
    if (!QFile::exists(QLatin1String(dejavu_sans)))
        QSKIP("needs the DejaVu Sans font file to stand in for the licensed one");
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QVERIFY(install_copy(temp.path()));
    // The copy sits at the temporary root with assets/ and fonts/ beside it. The image suppresses
    // the splash warning and the font file the font warning, hence the empty output.
    QVERIFY(write_image(temp.filePath(QStringLiteral("assets/deckmark.png")), 1200, 288));
    QVERIFY(QDir().mkpath(temp.filePath(QStringLiteral("fonts"))));
    QVERIFY(QFile::copy(QLatin1String(dejavu_sans),
                        temp.filePath(QStringLiteral("fonts/MYRIADPRO-REGULAR.OTF"))));

    const StartupRun started = run(temp.filePath(QStringLiteral("Tapewell")));
    QCOMPARE(started.exit_code, 0);
    QCOMPARE(started.standard_output, QByteArray());
    // The family reported comes from the copied font's data, not from the file name it was copied
    // under.
    QCOMPARE(started.seen.value(QStringLiteral("font")), QStringLiteral("DejaVu Sans,14"));
}

void StartupTest::logo_follows_screen_scale_data()
{
    QTest::addColumn<QString>("scale");
    QTest::addColumn<QString>("logo");

    // The shipped logo is 1200 x 288.
    QTest::newRow("1.0") << "1"
                         << "pixmap 600x144@1";
    // 144 x 1.1 = 158.4, which rounds to 158 pixels tall; the width stays in proportion: 1200 x
    // 158 / 288 is about 658, at scale 1.1.
    QTest::newRow("1.1") << "1.1"
                         << "pixmap 658x158@1.1";
    QTest::newRow("2.0") << "2"
                         << "pixmap 1200x288@2";
}

void StartupTest::logo_follows_screen_scale()
{
    QFETCH(QString, scale);
    QFETCH(QString, logo);

    // The shipped image's size is checked first, so a changed asset fails here rather than in the
    // logo comparison.
    const QImage shipped(QStringLiteral(TAPEWELL_APP_DIR "/assets/deckmark.png"));
    QCOMPARE(shipped.size(), QSize(1200, 288));
    // QT_SCALE_FACTOR is added only to the child's environment.
    const StartupRun started = run(QStringLiteral(TAPEWELL_EXECUTABLE), QString(),
                                   {{QStringLiteral("QT_SCALE_FACTOR"), scale}});
    QCOMPARE(started.exit_code, 0);
    QCOMPARE(started.seen.value(QStringLiteral("logo")), logo);
}

void StartupTest::leaves_root_working_directory_data()
{
    QTest::addColumn<QString>("start_in");    // relative to the temp dir; "/" for the root
    QTest::addColumn<QString>("expected_in"); // relative to the temp dir

    // Started in "/", the program is expected to end up in the temporary directory that holds
    // Tapewell.app; started anywhere else, it stays where it is.
    QTest::newRow("started in the root directory") << "/"
                                                   << ".";
    QTest::newRow("started elsewhere") << "somewhere"
                                       << "somewhere";
    QTest::newRow("started in the program directory") << "Tapewell.app/Contents/MacOS"
                                                      << "Tapewell.app/Contents/MacOS";
}

void StartupTest::leaves_root_working_directory()
{
    QFETCH(QString, start_in);
    QFETCH(QString, expected_in);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QVERIFY(install_copy(temp.filePath(QStringLiteral("Tapewell.app/Contents/MacOS"))));
    QVERIFY(QDir(temp.path()).mkpath(QStringLiteral("somewhere")));
    // Only the literal "/" is used as given; other values are relative to the temporary directory.
    const QString working_directory =
        start_in == QLatin1String("/") ? start_in : temp.filePath(start_in);

    const StartupRun started = run(
        temp.filePath(QStringLiteral("Tapewell.app/Contents/MacOS/Tapewell")), working_directory);
    QCOMPARE(started.exit_code, 0);
    // canonicalPath resolves symbolic links in the temporary path before the comparison.
    QCOMPARE(started.seen.value(QStringLiteral("working_directory")),
             QDir(temp.filePath(expected_in)).canonicalPath());
}

QTEST_GUILESS_MAIN(StartupTest)
#include "tst_startup.moc"
