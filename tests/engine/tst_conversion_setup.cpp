// What the engine fixes before its thread starts: the SD card files it
// lists, the named tracks it picks, and the failure when the input directory
// cannot be listed.

#include "engine/conversion_thread.h"
#include "engine_fixture.h"
#include "tests/support/card_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <system_error>

using namespace card_fixture;
using namespace engine_fixture;

using NamedTrackList = QList<QPair<int, QString>>;

// Each slot builds a ConversionThread over a temporary directory and checks what the constructor
// has already fixed; only the last slot starts the thread.
class ConversionSetupTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lists_wav_names_in_code_point_order();
    void picks_trimmed_named_tracks_data();
    void picks_trimmed_named_tracks();
    void unlistable_input_directory_data();
    void unlistable_input_directory();
    void stop_after_the_end_emits_nothing();
};

void ConversionSetupTest::lists_wav_names_in_code_point_order()
{
    QTemporaryDir input;
    QVERIFY(input.isValid());
    // Only the ending ".WAV" counts, exactly as written; hidden entries and
    // directories are taken like files. Code-point order puts "." before the
    // digits, capitals before small letters, and U+E000 before U+1F3B5
    // (UTF-16 code-unit order would do the opposite).
    const QStringList taken = {QStringLiteral("00000002.WAV"),
                               QStringLiteral("00000001.WAV"),
                               QStringLiteral("._00000001.WAV"),
                               QStringLiteral(".WAV"),
                               QStringLiteral("a.WAV"),
                               QStringLiteral("B.WAV"),
                               QString::fromUtf8("\U0001F3B5.WAV"),
                               QString::fromUtf8("\uE000.WAV"),
                               QStringLiteral("C.WAV")};
    const QStringList ignored = {QStringLiteral("notes.txt"), QStringLiteral("take.wav"),
                                 QStringLiteral("take.Wav"),  QStringLiteral("take.WAV.bak"),
                                 QStringLiteral("WAV"),       QStringLiteral("take.WAV ")};
    // Every name becomes an empty file except "C.WAV", which is made a directory to show that a
    // directory with the ending is listed like a file.
    for (const QString &name : taken + ignored) {
        if (name == QStringLiteral("C.WAV"))
            QVERIFY(QDir(input.path()).mkdir(name));
        else
            QVERIFY(write_file(input.filePath(name)));
    }

    // The same temporary directory serves as input and output, and only "Kick" is named, so the
    // work counts below rest on one named track.
    ConversionThread thread(input.path(), input.path(), track_names({QStringLiteral("Kick")}),
                            ffmpeg_path());
    const QStringList expected = {QStringLiteral(".WAV"),
                                  QStringLiteral("._00000001.WAV"),
                                  QStringLiteral("00000001.WAV"),
                                  QStringLiteral("00000002.WAV"),
                                  QStringLiteral("B.WAV"),
                                  QStringLiteral("C.WAV"),
                                  QStringLiteral("a.WAV"),
                                  QString::fromUtf8("\uE000.WAV"),
                                  QString::fromUtf8("\U0001F3B5.WAV")};
    QCOMPARE(thread.wav_files(), expected);
    // The count is the number of named tracks times the number of listed files, plus one per named
    // track: here 1 * 9 + 1 = 10.
    QCOMPARE(thread.total_work(), 1 * 9 + 1);
    QCOMPARE(thread.processed_work(), 0);
    QVERIFY(!thread.stop_requested());
    QCOMPARE(thread.input_dir, input.path());
    // track_inputs keeps every one of the 32 texts it was given, the unnamed ones included.
    QCOMPARE(thread.track_inputs.size(), 32);
}

void ConversionSetupTest::picks_trimmed_named_tracks_data()
{
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<NamedTrackList>("expected");

    QTest::newRow("blanks, empty and blank-only texts")
        << QStringList{QStringLiteral("  Kick "), QString(), QStringLiteral("   "),
                       QStringLiteral("Snare")}
        << NamedTrackList{{0, QStringLiteral("Kick")}, {3, QStringLiteral("Snare")}};
    // Every Unicode White_Space character is trimmed, not only the blank.
    QTest::newRow("unicode white space")
        << QStringList{QString::fromUtf8("\u3000Vox\u2003"), QString::fromUtf8("\u00a0\u0085"),
                       QString::fromUtf8("\t\n\u2028Bass\u2029\r\u000b\u000c"),
                       QString::fromUtf8("\u1680\u202f\u205f\u2000\u200a")}
        << NamedTrackList{{0, QStringLiteral("Vox")}, {2, QStringLiteral("Bass")}};
    // Inner white space stays; a zero-width space is no white space.
    QTest::newRow("inner blanks and non-white-space characters")
        << QStringList{QString(), QStringLiteral(" Keys  L "), QString::fromUtf8("\u200b")}
        << NamedTrackList{{1, QStringLiteral("Keys  L")}, {2, QString::fromUtf8("\u200b")}};
    // The first 31 unnamed entries plus "Amb" make 32 texts, so the only named track sits at index
    // 31, the last one.
    QTest::newRow("track 32") << track_names({}).mid(0, 31) + QStringList{QStringLiteral("Amb")}
                              << NamedTrackList{{31, QStringLiteral("Amb")}};
    // The single blank name trims to empty, so no track is picked.
    QTest::newRow("none") << track_names({QStringLiteral(" ")}) << NamedTrackList{};
}

void ConversionSetupTest::picks_trimmed_named_tracks()
{
    QFETCH(QStringList, inputs);
    QFETCH(NamedTrackList, expected);
    QTemporaryDir input;
    QVERIFY(input.isValid());
    QVERIFY(write_file(input.filePath(QStringLiteral("00000001.WAV"))));
    QVERIFY(write_file(input.filePath(QStringLiteral("00000002.WAV"))));

    // The texts are passed untrimmed; the constructor trims them when it picks the named tracks.
    ConversionThread thread(input.path(), input.path(), inputs, ffmpeg_path());
    NamedTrackList actual;
    // named_tracks yields only the tracks with a non-empty trimmed name, each with its index in
    // the input list.
    for (const ConversionThread::NamedTrack &track : thread.named_tracks())
        actual.append({track.track_index, track.track_name});
    QCOMPARE(actual, expected);
    // The untrimmed texts stay as given in track_inputs, while named_tracks holds the trimmed
    // names.
    QCOMPARE(thread.track_inputs, inputs);
    const int named = static_cast<int>(expected.size());
    // With two files, each named track counts once per file plus once more; for example, two named
    // tracks give 2 * 2 + 2 = 6, and the "none" row gives 0.
    QCOMPARE(thread.total_work(), named * 2 + named);
}

void ConversionSetupTest::unlistable_input_directory_data()
{
    QTest::addColumn<QString>("relative_path");
    QTest::addColumn<int>("error_number");
    QTest::newRow("missing") << QStringLiteral("missing") << ENOENT;
    QTest::newRow("missing parent") << QStringLiteral("missing/sub") << ENOENT;
    // An existing regular file as the input path fails with ENOTDIR rather than ENOENT.
    QTest::newRow("a file") << QStringLiteral("00000001.WAV") << ENOTDIR;
}

void ConversionSetupTest::unlistable_input_directory()
{
    QFETCH(QString, relative_path);
    QFETCH(int, error_number);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(write_file(root.filePath(QStringLiteral("00000001.WAV"))));
    const QString path = root.filePath(relative_path);

    bool thrown = false;
    try {
        // The constructor itself must throw, so the listing happens before any thread exists.
        ConversionThread thread(path, root.path(), track_names({QStringLiteral("Kick")}),
                                ffmpeg_path());
    } catch (const DirectoryListingError &error) {
        thrown = true;
        // The operating system's reason, naming the directory.
        const QString reason =
            QString::fromStdString(std::generic_category().message(error_number));
        QVERIFY2(error.message().contains(reason), qPrintable(error.message()));
        QVERIFY2(error.message().contains(QLatin1Char('\'') + path + QLatin1Char('\'')),
                 qPrintable(error.message()));
        // what() must carry the same text as message(), so a catch on std::exception sees it too.
        QCOMPARE(QString::fromStdString(error.what()), error.message());
    }
    QVERIFY(thrown);
    // The root still holds only the file written above, so the failed listing created no
    // directory, not even the missing one.
    QCOMPARE(entries(root.path()), QStringList{QStringLiteral("00000001.WAV")});
}

void ConversionSetupTest::stop_after_the_end_emits_nothing()
{
    QTemporaryDir input;
    QVERIFY(input.isValid());
    // The input directory is empty, so the run can only end with the "No WAV files" error.
    ConversionThread thread(input.path(), input.path(), track_names({}), ffmpeg_path());
    EmissionRecorder recorder(&thread);
    thread.start();
    // The wait times out after 120000 ms, so a hung conversion fails the test instead of blocking
    // it.
    QVERIFY2(thread.wait(120000), "the conversion did not end within 120 s");
    const QStringList ended = recorder.events();
    QCOMPARE(ended, QStringList{output(
                        QStringLiteral("Error: No WAV files found in the input directory."))});

    // The run has failed: a stop is too late to take effect.
    QVERIFY(!thread.stop());
    QVERIFY(!thread.stop_requested());
    QVERIFY(thread.wait(0));
    QVERIFY(!thread.isRunning());
    // Neither the late stop nor the waits add any event, and finished is emitted exactly once.
    QCOMPARE(recorder.events(), ended);
    QCOMPARE(recorder.finished_count(), 1);
}

QTEST_GUILESS_MAIN(ConversionSetupTest)
#include "tst_conversion_setup.moc"
