// The built Tapewell executable end to end: a copy of it, with a stand-in
// converter beside it that records the environment it inherits, converts a
// card folder through its real window (driven by a preloaded test library).

#include "window_test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

using namespace card_fixture;
using namespace window_test;

namespace {

// The four toolkit variables that each data row either removes from the application's environment
// or sets to its own values; the converter must see the same fixed values, listed in `expected`
// below, in both rows.
const char *const toolkit_variables[] = {"QT_PLUGIN_PATH", "QT_ENABLE_HIGHDPI_SCALING",
                                         "QT_AUTO_SCREEN_SCALE_FACTOR",
                                         "QT_SCALE_FACTOR_ROUNDING_POLICY"};

} // namespace

class WindowAppTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void converter_inherits_the_start_up_environment_data();
    void converter_inherits_the_start_up_environment();
};

// The values are in the order of toolkit_variables; an empty list removes all four instead.
void WindowAppTest::converter_inherits_the_start_up_environment_data()
{
    QTest::addColumn<QStringList>("inherited"); // values for the four, or empty: unset

    QTest::newRow("nothing inherited") << QStringList();
    QTest::newRow("other values inherited")
        << QStringList{QStringLiteral("/nowhere/plugins"), QStringLiteral("0"), QStringLiteral("0"),
                       QStringLiteral("Round")};
}

void WindowAppTest::converter_inherits_the_start_up_environment()
{
    QFETCH(QStringList, inherited);

    // The application as installed: the executable with ffmpeg/ffmpeg beside
    // it, here a script that writes down its environment and then converts.
    QTemporaryDir app_dir;
    QVERIFY(app_dir.isValid());
    const QString executable = app_dir.filePath(QStringLiteral("Tapewell"));
    // The copy is given read and execute permission for its owner alone, so it can be started from
    // the temporary directory.
    QVERIFY(QFile::copy(QStringLiteral(TAPEWELL_EXECUTABLE), executable));
    QVERIFY(QFile::setPermissions(executable, QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(QDir(app_dir.path()).mkdir(QStringLiteral("ffmpeg")));
    const QString environment_file = app_dir.filePath(QStringLiteral("converter-environment"));
    const QString converter = app_dir.filePath(QStringLiteral("ffmpeg/ffmpeg"));
    write_script(converter, QStringLiteral("env > ") + sh_quote(environment_file) +
                                QStringLiteral("\nexec ") + sh_quote(ffmpeg_path()) +
                                QStringLiteral(" \"$@\"\n"));

    QTemporaryDir cards;
    // Three channels, two files of 500 frames; track 1 takes channel 0 of both.
    const SdCard card{3, {500, 500}};
    QVERIFY(write_card(cards.path(), card));
    QTemporaryDir output;
    QTemporaryDir home;
    const QString log_file = home.filePath(QStringLiteral("log.txt"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An empty row removes each variable; otherwise the i-th value is inserted under the i-th
    // name.
    for (int i = 0; i < 4; ++i) {
        const QString name = QString::fromLatin1(toolkit_variables[i]);
        if (inherited.isEmpty())
            env.remove(name);
        else
            env.insert(name, inherited.at(i));
    }
    // The offscreen platform needs no display, and HOME and XDG_CONFIG_HOME point into a temporary
    // directory so the run's saved settings stay out of the user's own.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    // LD_PRELOAD loads the driver library into the application; TAPEWELL_E2E_LOG must be set or
    // the driver does nothing.
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(WINDOW_E2E_DRIVER));
    env.insert(QStringLiteral("TAPEWELL_E2E_LOG"), log_file);
    env.insert(QStringLiteral("TAPEWELL_E2E_INPUT"), cards.path());
    env.insert(QStringLiteral("TAPEWELL_E2E_OUTPUT"), output.path());
    env.insert(QStringLiteral("TAPEWELL_E2E_TRACK_1"), QStringLiteral("01-Kick"));

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(executable, {});
    QVERIFY(app.waitForStarted());
    // The 120 s limit lies beyond the driver's own 60 s, after which it exits with code 3.
    QVERIFY2(app.waitForFinished(120000), app.readAll().constData());
    const QByteArray console = app.readAll();
    // Code 0 means the driver saw the conversion end, wrote the log and closed the window; code 3
    // means it gave up.
    QVERIFY2(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0, console.constData());

    QFile log(log_file);
    QVERIFY2(log.open(QIODevice::ReadOnly), console.constData());
    const QString log_text = QString::fromUtf8(log.readAll());
    QVERIFY2(log_text.contains(QStringLiteral("Conversion complete!\n")), qPrintable(log_text));
    QVERIFY2(log_text.endsWith(QStringLiteral("Open output directory\n")), qPrintable(log_text));

    QFile recorded(environment_file);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    // One entry per line; the final empty entry after the last newline matches no prefix.
    const QList<QByteArray> lines = recorded.readAll().split('\n');
    const QStringList expected = {QStringLiteral("QT_PLUGIN_PATH="),
                                  QStringLiteral("QT_ENABLE_HIGHDPI_SCALING=1"),
                                  QStringLiteral("QT_AUTO_SCREEN_SCALE_FACTOR=1"),
                                  QStringLiteral("QT_SCALE_FACTOR_ROUNDING_POLICY=PassThrough")};
    // Each variable must appear exactly once with its expected value; QT_PLUGIN_PATH is expected
    // set but empty, not absent.
    for (int i = 0; i < 4; ++i) {
        const QByteArray prefix = QByteArray(toolkit_variables[i]) + '=';
        QStringList found;
        for (const QByteArray &line : lines) {
            if (line.startsWith(prefix))
                found.append(QString::fromLocal8Bit(line));
        }
        QCOMPARE(found, QStringList{expected.at(i)});
    }

    // The track must hold channel 0 of both card files, in order, bit for bit.
    QCOMPARE(check_track(output.filePath(QStringLiteral("01-Kick.wav")), card, 0), QString());
}

QTEST_MAIN(WindowAppTest)
#include "tst_window_app.moc"
