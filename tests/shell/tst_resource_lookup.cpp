// Where shipped files are looked for: resource_path, the program and
// reported executable directories, and the "assets" search path.

#include "app/executable_location.h"
#include "app/macos_resources.h"
#include "app/utils.h"

#include "output_capture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The canonical path resolves symbolic links and "." or ".." parts; this is the form
// program_directory is expected to return.
QString canonical_program_directory()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
}

// Fails if the file cannot be opened or the write is short. The default content "x" only makes the
// file non-empty.
bool make_file(const QString &path, const QByteArray &content = "x")
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Splits each line at its first '=', so values may themselves contain '='. Lines with no '=', or
// starting with one, are skipped, and a later duplicate key overwrites an earlier one.
QMap<QString, QString> parse_lines(const QByteArray &text)
{
    QMap<QString, QString> values;
    for (const QString &line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1));
    }
    return values;
}

} // namespace

class ResourceLookupTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void resource_path_joins_without_normalising_data();
    void resource_path_joins_without_normalising();
    void resource_path_ignores_working_directory();
    void start_through_symbolic_link_data();
    void start_through_symbolic_link();

    void bundle_locations_order_data();
    void bundle_locations_order();
    void first_directory_candidate_is_registered_data();
    void first_directory_candidate_is_registered();

private:
    QString start_directory_;
};

// Every test starts from the same working directory and an empty "assets" search path; cleanup
// restores both after tests that change them.
void ResourceLookupTest::init()
{
    start_directory_ = QDir::currentPath();
    QDir::setSearchPaths(QStringLiteral("assets"), {});
}

void ResourceLookupTest::cleanup()
{
    QDir::setCurrent(start_directory_);
    QDir::setSearchPaths(QStringLiteral("assets"), {});
}

// resource_path is expected to join with a plain '/'. So "..", "." and "//" survive, an empty path
// leaves a trailing "/", and an absolute path comes back unchanged.
void ResourceLookupTest::resource_path_joins_without_normalising_data()
{
    QTest::addColumn<QString>("relative_path");
    QTest::addColumn<QString>("expected_suffix"); // after the program directory
    QTest::addColumn<bool>("absolute");

    QTest::newRow("file") << "ffmpeg/ffmpeg"
                          << "/ffmpeg/ffmpeg" << false;
    QTest::newRow("missing file") << "assets/no-such-file.png"
                                  << "/assets/no-such-file.png" << false;
    QTest::newRow("empty") << ""
                           << "/" << false;
    QTest::newRow("dot-dot kept") << "../Resources/deckmark.png"
                                  << "/../Resources/deckmark.png" << false;
    QTest::newRow("dot kept") << "./fonts//x.otf"
                              << "/./fonts//x.otf" << false;
    QTest::newRow("absolute") << "/etc/hosts"
                              << "/etc/hosts" << true;
}

void ResourceLookupTest::resource_path_joins_without_normalising()
{
    QFETCH(QString, relative_path);
    QFETCH(QString, expected_suffix);
    QFETCH(bool, absolute);

    const QString expected =
        absolute ? expected_suffix : canonical_program_directory() + expected_suffix;
    QCOMPARE(resource_path(relative_path), expected);
}

// Moving the working directory among four places, including the root and a nested temporary
// directory, must change none of the three results. The reported directory need only match
// canonically, because it may be spelled differently from the program directory.
void ResourceLookupTest::resource_path_ignores_working_directory()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QVERIFY(QDir(temp.path()).mkpath(QStringLiteral("deeper/still")));
    const QString expected_directory = canonical_program_directory();
    const QString reported = reported_executable_directory();
    QCOMPARE(QDir(reported).canonicalPath(), expected_directory);

    const QStringList directories = {QStringLiteral("/"), temp.path(),
                                     temp.filePath(QStringLiteral("deeper/still")),
                                     expected_directory};
    for (const QString &directory : directories) {
        QVERIFY(QDir::setCurrent(directory));
        QCOMPARE(program_directory(), expected_directory);
        QCOMPARE(reported_executable_directory(), reported);
        QCOMPARE(resource_path(QStringLiteral("fonts/MYRIADPRO-REGULAR.OTF")),
                 expected_directory + QStringLiteral("/fonts/MYRIADPRO-REGULAR.OTF"));
    }
}

void ResourceLookupTest::start_through_symbolic_link_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("directly") << "direct";
    QTest::newRow("link to the executable, absolute path") << "file link";
    QTest::newRow("link to the executable, relative path, then chdir") << "relative link";
    QTest::newRow("link to its directory") << "directory link";
}

// Starts the location probe in a child process in four ways. program_directory and resource_path
// must always name the probe's real directory. reported_executable_directory must follow the path
// used to start it: the link's directory for a file link, or the linked directory's path for a
// directory link.
void ResourceLookupTest::start_through_symbolic_link()
{
    QFETCH(QString, how);

    const QString probe = QStringLiteral(TAPEWELL_LOCATION_PROBE);
    const QString program_dir = QFileInfo(probe).canonicalPath();
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString link_dir = temp.path();

    QProcess process;
    QString expected_reported;
    // Started by its absolute path, so the reported directory is the real one even though the
    // working directory is the temporary one.
    if (how == QLatin1String("direct")) {
        process.setWorkingDirectory(link_dir);
        process.start(probe, {});
        expected_reported = program_dir;
    } else if (how == QLatin1String("file link")) {
        const QString link = temp.filePath(QStringLiteral("tapewell-link"));
        QVERIFY(QFile::link(probe, link));
        process.setWorkingDirectory(QStringLiteral("/"));
        process.start(link, {});
        expected_reported = link_dir;
    } else if (how == QLatin1String("relative link")) {
        QVERIFY(QFile::link(probe, temp.filePath(QStringLiteral("tapewell-link"))));
        // Started as "./tapewell-link" from the link's directory; the probe
        // then moves to "/" before it asks.
        process.setWorkingDirectory(link_dir);
        // exec leaves the probe itself as the process with the relative name "./tapewell-link".
        // Its argument "/" makes it change into the root before printing.
        process.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), QStringLiteral("exec ./tapewell-link /")});
    } else {
        QVERIFY(QFile::link(program_dir, temp.filePath(QStringLiteral("linked-bin"))));
        process.setWorkingDirectory(QStringLiteral("/"));
        process.start(temp.filePath(QStringLiteral("linked-bin/") + QFileInfo(probe).fileName()),
                      {});
        expected_reported = temp.filePath(QStringLiteral("linked-bin"));
    }
    QVERIFY2(process.waitForFinished(60000), qPrintable(process.errorString()));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QMap<QString, QString> seen = parse_lines(process.readAllStandardOutput());

    QCOMPARE(seen.value(QStringLiteral("program_directory")), program_dir);
    QCOMPARE(seen.value(QStringLiteral("resource_path")), program_dir + QStringLiteral("/x"));
    const QString reported = seen.value(QStringLiteral("reported_executable_directory"));
    // An empty expectation marks the relative-link case.
    if (expected_reported.isEmpty()) {
        // Made absolute against the directory the process started in, even
        // though it has left that directory since.
        QCOMPARE(seen.value(QStringLiteral("working_directory")), QStringLiteral("/"));
        QVERIFY2(QDir::isAbsolutePath(reported), qPrintable(reported));
        QCOMPARE(QDir(reported).canonicalPath(), QDir(link_dir).canonicalPath());
        expected_reported = reported;
    } else {
        QCOMPARE(reported, expected_reported);
    }
    // The first three candidates start where the program was started from,
    // the fourth where it really lives.
    QCOMPARE(seen.value(QStringLiteral("candidate0")),
             expected_reported + QStringLiteral("/../Resources"));
    QCOMPARE(seen.value(QStringLiteral("candidate1")),
             expected_reported + QStringLiteral("/assets"));
    QCOMPARE(seen.value(QStringLiteral("candidate2")),
             expected_reported + QStringLiteral("/../Resources/assets"));
    QCOMPARE(seen.value(QStringLiteral("candidate3")), program_dir + QStringLiteral("/assets"));
}

// The rows show no normalising and no removal of duplicates. Three candidates come from the
// reported directory ("/../Resources", "/assets", "/../Resources/assets") and a fourth from the
// program directory ("/assets"). A trailing slash on the reported directory gives no double slash,
// and the root yields "/assets" twice.
void ResourceLookupTest::bundle_locations_order_data()
{
    QTest::addColumn<QString>("reported");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("bundle") << "/Apps/Tapewell.app/Contents/MacOS"
                            << "/Volumes/Real/Tapewell.app/Contents/MacOS"
                            << QStringList{"/Apps/Tapewell.app/Contents/MacOS/../Resources",
                                           "/Apps/Tapewell.app/Contents/MacOS/assets",
                                           "/Apps/Tapewell.app/Contents/MacOS/../Resources/assets",
                                           "/Volumes/Real/Tapewell.app/Contents/MacOS/assets"};
    QTest::newRow("root directory")
        << "/"
        << "/" << QStringList{"/../Resources", "/assets", "/../Resources/assets", "/assets"};
    QTest::newRow("trailing slash") << "/opt/tw/"
                                    << "/opt/tw"
                                    << QStringList{"/opt/tw/../Resources", "/opt/tw/assets",
                                                   "/opt/tw/../Resources/assets", "/opt/tw/assets"};
}

void ResourceLookupTest::bundle_locations_order()
{
    QFETCH(QString, reported);
    QFETCH(QString, program);
    QFETCH(QStringList, expected);

    QCOMPARE(bundle_locations(reported, program), expected);
}

// chosen indexes the four candidates: 0 is MacOS/../Resources, 1 is MacOS/assets, 2 is
// MacOS/../Resources/assets and 3 is Program/assets.
void ResourceLookupTest::first_directory_candidate_is_registered_data()
{
    // Entries made below a fake bundle; "d:" makes a directory, "f:" a
    // regular file, "l:" a link to a directory, "x:" a dangling link.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("chosen"); // index into the candidates, -1: none

    // When several candidates exist as directories, the first one wins.
    QTest::newRow("Resources directory")
        << QStringList{"d:App/Contents/Resources", "d:App/Contents/MacOS/assets",
                       "d:Program/assets"}
        << 0;
    // A regular file does not count, so the next candidate, 1, is taken.
    QTest::newRow("regular file in place of Resources")
        << QStringList{"f:App/Contents/Resources", "d:App/Contents/MacOS/assets"} << 1;
    // A link to a directory counts as a directory, while a dangling link does not.
    QTest::newRow("Resources is a link to a directory")
        << QStringList{"l:App/Contents/Resources", "d:App/Contents/MacOS/assets"} << 0;
    QTest::newRow("Resources is a dangling link")
        << QStringList{"x:App/Contents/Resources", "d:App/Contents/MacOS/assets"} << 1;
    QTest::newRow("assets directory beside the executable")
        << QStringList{"d:App/Contents/MacOS/assets", "d:Program/assets"} << 1;
    // A file named assets is skipped, and candidate 2 is never created, so candidate 3 is taken.
    QTest::newRow("only the program directory's assets")
        << QStringList{"f:App/Contents/MacOS/assets", "d:Program/assets"} << 3;
    // With no directory among the candidates, nothing is registered.
    QTest::newRow("none") << QStringList{"f:Program/assets"} << -1;
}

void ResourceLookupTest::first_directory_candidate_is_registered()
{
    QFETCH(QStringList, entries);
    QFETCH(int, chosen);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QDir root(temp.path());
    QVERIFY(root.mkpath(QStringLiteral("App/Contents/MacOS")));
    QVERIFY(root.mkpath(QStringLiteral("Program")));
    // "elsewhere" is the target of "l:" links. "gone" is never created, so "x:" links dangle.
    QVERIFY(root.mkpath(QStringLiteral("elsewhere")));
    for (const QString &entry : entries) {
        const QString path = root.filePath(entry.mid(2));
        switch (entry.at(0).toLatin1()) {
        case 'd':
            QVERIFY(root.mkpath(path));
            // Each directory gets a marker.txt holding its own path, so reading
            // "assets:marker.txt" proves the prefix resolves into a registered directory.
            QVERIFY(make_file(path + QStringLiteral("/marker.txt"), path.toUtf8()));
            break;
        case 'f':
            QVERIFY(make_file(path));
            break;
        case 'l':
            QVERIFY(make_file(root.filePath(QStringLiteral("elsewhere/marker.txt")), "linked"));
            QVERIFY(QFile::link(root.filePath(QStringLiteral("elsewhere")), path));
            break;
        case 'x':
            QVERIFY(QFile::link(root.filePath(QStringLiteral("gone")), path));
            break;
        }
    }
    const QStringList candidates =
        bundle_locations(root.filePath(QStringLiteral("App/Contents/MacOS")),
                         root.filePath(QStringLiteral("Program")));

    // Both standard streams are captured at descriptor level around the call; registration must
    // print nothing on either, whether it succeeds or not.
    OutputCapture out(STDOUT_FILENO);
    OutputCapture err(STDERR_FILENO);
    const bool registered = initialize_macos_resources(candidates);
    QCOMPARE(out.finish(), QByteArray());
    QCOMPARE(err.finish(), QByteArray());

    // The return value is true exactly when a candidate was expected to be chosen.
    QCOMPARE(registered, chosen >= 0);
    if (chosen < 0) {
        QCOMPARE(QDir::searchPaths(QStringLiteral("assets")), QStringList());
        // With nothing registered, the "assets:" prefix finds no file.
        QVERIFY(!QFile::exists(QStringLiteral("assets:marker.txt")));
        return;
    }
    // Registered as built, ".." and all, and usable through the prefix.
    QCOMPARE(QDir::searchPaths(QStringLiteral("assets")), QStringList{candidates.at(chosen)});
    QFile marker(QStringLiteral("assets:marker.txt"));
    QVERIFY(marker.open(QIODevice::ReadOnly));
    QVERIFY(!marker.readAll().isEmpty());
}

QTEST_GUILESS_MAIN(ResourceLookupTest)
#include "tst_resource_lookup.moc"
