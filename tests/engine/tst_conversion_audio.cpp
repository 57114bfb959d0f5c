// Whole conversions with the shipped converter: every track file must hold
// its channel of every SD card file, in order, bit for bit; only the track
// files may remain; the emissions come in the exact order and values; and
// naming never replaces or loses a track.

#include "engine/conversion_thread.h"
#include "engine_fixture.h"
#include "tests/support/card_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace card_fixture;
using namespace engine_fixture;

// A track file name and the 0-based channel whose audio it must hold.
using TrackFiles = QList<QPair<QString, int>>;

class ConversionAudioTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void converts_three_files_of_twelve_channels();
    void converts_eight_of_thirty_two_channels();
    void names_track_files_data();
    void names_track_files();
    void relative_directories();
    void standard_input_is_never_read_data();
    void standard_input_is_never_read();
};

static QStringList extraction_events(const QStringList &wav_files, const QList<int> &track_numbers,
                                     const QList<int> &progress_values)
{
    QStringList events;
    int at = 0;
    for (const QString &wav_file : wav_files) {
        for (int track_number : track_numbers) {
            events << progress(progress_values.at(at++))
                   << output(
                          QStringLiteral("Processed %1 track %2").arg(wav_file).arg(track_number));
        }
    }
    return events;
}

static QStringList files_of(const TrackFiles &tracks)
{
    QStringList names;
    for (const auto &track : tracks)
        names.append(track.first);
    names.sort();
    return names;
}

void ConversionAudioTest::converts_three_files_of_twelve_channels()
{
    QTemporaryDir input;
    QTemporaryDir output_directory;
    QVERIFY(input.isValid() && output_directory.isValid());
    const SdCard card{12, {2400, 1800, 3000}};
    QVERIFY(write_card(input.path(), card));
    QFile notes(input.filePath(QStringLiteral("notes.txt")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();
    const QStringList inputs_before = entries(input.path());

    QStringList names = track_names({});
    names[0] = QStringLiteral("Kick");
    names[1] = QStringLiteral("  Snare ");
    names[6] = QStringLiteral("   ");
    names[11] = QStringLiteral("Vox");
    ConversionThread thread(input.path(), output_directory.path(), names, ffmpeg_path());
    const QStringList events = run_to_end(thread);

    const QStringList wav_files = {QStringLiteral("00000001.WAV"), QStringLiteral("00000002.WAV"),
                                   QStringLiteral("00000003.WAV")};
    // total_work = 3 tracks x 3 files + 3 = 12.
    const QStringList expected =
        extraction_events(wav_files, {1, 2, 12}, {8, 16, 25, 33, 41, 50, 58, 66, 75}) +
        QStringList{progress(93),  output(QStringLiteral("Concatenated track 1")),
                    progress(96),  output(QStringLiteral("Concatenated track 2")),
                    progress(100), output(QStringLiteral("Concatenated track 12")),
                    progress(99),  output(QStringLiteral("Renamed TRACK-01.wav to Kick.wav")),
                    progress(97),  output(QStringLiteral("Renamed TRACK-02.wav to Snare.wav")),
                    progress(95),  output(QStringLiteral("Renamed TRACK-12.wav to Vox.wav"))} +
        clean_up_and_complete();
    COMPARE_EVENTS(events, expected);
    QCOMPARE(thread.processed_work(), 9);

    QCOMPARE(entries(output_directory.path()),
             (QStringList{QStringLiteral("Kick.wav"), QStringLiteral("Snare.wav"),
                          QStringLiteral("Vox.wav")}));
    QCOMPARE(check_track(output_directory.filePath(QStringLiteral("Kick.wav")), card, 0),
             QString());
    QCOMPARE(check_track(output_directory.filePath(QStringLiteral("Snare.wav")), card, 1),
             QString());
    QCOMPARE(check_track(output_directory.filePath(QStringLiteral("Vox.wav")), card, 11),
             QString());
    QCOMPARE(entries(input.path()), inputs_before);
}

void ConversionAudioTest::converts_eight_of_thirty_two_channels()
{
    QTemporaryDir input;
    QTemporaryDir output_directory;
    QVERIFY(input.isValid() && output_directory.isValid());
    const SdCard card{32, {1200}};
    QVERIFY(write_card(input.path(), card));

    const QList<int> track_numbers = {1, 2, 9, 16, 17, 24, 31, 32};
    QStringList names = track_names({});
    for (int number : track_numbers)
        names[number - 1] = QStringLiteral("Ch %1").arg(number);
    // The directory text may end in "/": no second one is put in.
    ConversionThread thread(input.path(), output_directory.path() + QLatin1Char('/'), names,
                            ffmpeg_path());
    const QStringList events = run_to_end(thread);

    // total_work = 8 x 1 + 8 = 16; join and rename values as for 8 tracks.
    QStringList expected = extraction_events({QStringLiteral("00000001.WAV")}, track_numbers,
                                             {6, 12, 18, 25, 31, 37, 43, 50});
    const QList<int> joins = {91, 92, 93, 95, 96, 97, 98, 100};
    const QList<int> renames = {100, 99, 99, 98, 97, 97, 96, 95};
    for (int at = 0; at < 8; ++at) {
        expected << progress(joins.at(at))
                 << output(QStringLiteral("Concatenated track %1").arg(track_numbers.at(at)));
    }
    for (int at = 0; at < 8; ++at) {
        expected << progress(renames.at(at))
                 << output(QStringLiteral("Renamed TRACK-%1.wav to Ch %2.wav")
                               .arg(track_numbers.at(at), 2, 10, QLatin1Char('0'))
                               .arg(track_numbers.at(at)));
    }
    expected += clean_up_and_complete();
    COMPARE_EVENTS(events, expected);

    QStringList files;
    for (int number : track_numbers) {
        const QString name = QStringLiteral("Ch %1.wav").arg(number);
        files << name;
        QCOMPARE(check_track(output_directory.filePath(name), card, number - 1), QString());
    }
    files.sort();
    QCOMPARE(entries(output_directory.path()), files);
}

static bool file_system_ignores_case(const QString &directory)
{
    QFile probe(directory + QStringLiteral("/case-probe"));
    if (!probe.open(QIODevice::WriteOnly))
        qFatal("cannot write the case probe");
    probe.close();
    const bool ignores = QFile::exists(directory + QStringLiteral("/CASE-PROBE"));
    probe.remove();
    return ignores;
}

void ConversionAudioTest::names_track_files_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("output_subdirectory");
    QTest::addColumn<QStringList>("naming_events"); // renames and the ending
    QTest::addColumn<TrackFiles>("track_files");    // what remains, with its audio
    QTest::addColumn<QStringList>("temporary_files");

    const QString complete = output(QStringLiteral("Conversion complete!"));
    const QStringList all_temporary = {
        QStringLiteral("00000001-01.wav"), QStringLiteral("00000001-02.wav"),
        QStringLiteral("00000002-01.wav"), QStringLiteral("00000002-02.wav")};

    QTest::newRow("repeated names")
        << QStringList{QStringLiteral("Kick"), QStringLiteral("Snare"), QStringLiteral("Kick"),
                       QStringLiteral("Kick")}
        << QStringLiteral("out")
        << QStringList{output(QStringLiteral("Renamed TRACK-01.wav to Kick.wav")),
                       output(QStringLiteral("Renamed TRACK-02.wav to Snare.wav")),
                       output(QStringLiteral("Renamed TRACK-03.wav to Kick-02.wav")),
                       output(QStringLiteral("Renamed TRACK-04.wav to Kick-03.wav")), complete}
        << TrackFiles{{QStringLiteral("Kick.wav"), 0},
                      {QStringLiteral("Snare.wav"), 1},
                      {QStringLiteral("Kick-02.wav"), 2},
                      {QStringLiteral("Kick-03.wav"), 3}}
        << QStringList{};
    QTest::newRow("names equal after trimming")
        << QStringList{QStringLiteral("Kick"), QStringLiteral("Kick "),
                       QString::fromUtf8("\u3000Kick\u00a0")}
        << QStringLiteral("out")
        << QStringList{output(QStringLiteral("Renamed TRACK-01.wav to Kick.wav")),
                       output(QStringLiteral("Renamed TRACK-02.wav to Kick-02.wav")),
                       output(QStringLiteral("Renamed TRACK-03.wav to Kick-03.wav")), complete}
        << TrackFiles{{QStringLiteral("Kick.wav"), 0},
                      {QStringLiteral("Kick-02.wav"), 1},
                      {QStringLiteral("Kick-03.wav"), 2}}
        << QStringList{};
    QTest::newRow("own concatenated track's name")
        << QStringList{QStringLiteral("TRACK-01"), QStringLiteral("Bass")} << QStringLiteral("out")
        << QStringList{output(QStringLiteral("Renamed TRACK-01.wav to TRACK-01.wav")),
                       output(QStringLiteral("Renamed TRACK-02.wav to Bass.wav")), complete}
        << TrackFiles{{QStringLiteral("TRACK-01.wav"), 0}, {QStringLiteral("Bass.wav"), 1}}
        << QStringList{};
    QTest::newRow("output directory with a single quote")
        << QStringList{QStringLiteral("It's"), QStringLiteral("Bass")}
        << QStringLiteral("it's 'quoted'")
        << QStringList{output(QStringLiteral("Renamed TRACK-01.wav to It's.wav")),
                       output(QStringLiteral("Renamed TRACK-02.wav to Bass.wav")), complete}
        << TrackFiles{{QStringLiteral("It's.wav"), 0}, {QStringLiteral("Bass.wav"), 1}}
        << QStringList{};

    // Refused renames end the conversion: nothing is replaced, nothing leaves
    // the output directory, and every file stays where it was.
    const QString out = QStringLiteral("@OUT@/");
    QTest::newRow("another track's concatenated track")
        << QStringList{QStringLiteral("TRACK-02"), QStringLiteral("Bass")} << QStringLiteral("out")
        << QStringList{output(QStringLiteral("Error: File exists: '") + out +
                              QStringLiteral("TRACK-01.wav' -> '") + out +
                              QStringLiteral("TRACK-02.wav'"))}
        << TrackFiles{{QStringLiteral("TRACK-01.wav"), 0}, {QStringLiteral("TRACK-02.wav"), 1}}
        << all_temporary;
    QTest::newRow("a name holding a slash")
        << QStringList{QStringLiteral("Drums"), QStringLiteral("Keys L/R")} << QStringLiteral("out")
        << QStringList{output(QStringLiteral("Renamed TRACK-01.wav to Drums.wav")),
                       output(
                           QStringLiteral("Error: Track name must not hold a path separator: '") +
                           out + QStringLiteral("TRACK-02.wav' -> '") + out +
                           QStringLiteral("Keys L/R.wav'"))}
        << TrackFiles{{QStringLiteral("Drums.wav"), 0}, {QStringLiteral("TRACK-02.wav"), 1}}
        << all_temporary;
    // Names that differ only in case are two names; where the file system
    // does not tell them apart the second one would replace the first.
    if (file_system_ignores_case(QDir::tempPath())) {
        QTest::newRow("names differing in case")
            << QStringList{QStringLiteral("Kick"), QStringLiteral("kick")} << QStringLiteral("out")
            << QStringList{output(QStringLiteral("Renamed TRACK-01.wav to Kick.wav")),
                           output(QStringLiteral("Error: File exists: '") + out +
                                  QStringLiteral("TRACK-02.wav' -> '") + out +
                                  QStringLiteral("kick.wav'"))}
            << TrackFiles{{QStringLiteral("Kick.wav"), 0}, {QStringLiteral("TRACK-02.wav"), 1}}
            << all_temporary;
    } else {
        QTest::newRow("names differing in case")
            << QStringList{QStringLiteral("Kick"), QStringLiteral("kick")} << QStringLiteral("out")
            << QStringList{output(QStringLiteral("Renamed TRACK-01.wav to Kick.wav")),
                           output(QStringLiteral("Renamed TRACK-02.wav to kick.wav")), complete}
            << TrackFiles{{QStringLiteral("Kick.wav"), 0}, {QStringLiteral("kick.wav"), 1}}
            << QStringList{};
    }
    QTest::newRow("a name climbing out of the output directory")
        << QStringList{QStringLiteral("../escaped"), QStringLiteral("Bass")}
        << QStringLiteral("out")
        << QStringList{output(
               QStringLiteral("Error: Track name must not hold a path separator: '") + out +
               QStringLiteral("TRACK-01.wav' -> '") + out + QStringLiteral("../escaped.wav'"))}
        << TrackFiles{{QStringLiteral("TRACK-01.wav"), 0}, {QStringLiteral("TRACK-02.wav"), 1}}
        << all_temporary;
}

void ConversionAudioTest::names_track_files()
{
    QFETCH(QStringList, names);
    QFETCH(QString, output_subdirectory);
    QFETCH(QStringList, naming_events);
    QFETCH(TrackFiles, track_files);
    QFETCH(QStringList, temporary_files);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString input = root.filePath(QStringLiteral("card"));
    const QString output_directory = root.filePath(output_subdirectory);
    QVERIFY(QDir().mkpath(input) && QDir().mkpath(output_directory));
    const SdCard card{8, {960, 1440}};
    QVERIFY(write_card(input, card));

    ConversionThread thread(input, output_directory, track_names(names), ffmpeg_path());
    const QStringList events = run_to_end(thread);

    QStringList naming;
    for (const QString &event : events) {
        if (event.startsWith(output(QStringLiteral("Renamed "))) ||
            event.startsWith(output(QStringLiteral("Error"))) ||
            event.startsWith(output(QStringLiteral("Conversion "))))
            naming.append(event);
    }
    naming_events.replaceInStrings(QStringLiteral("@OUT@"), output_directory);
    COMPARE_EVENTS(naming, naming_events);
    QCOMPARE(events.last(), naming_events.last());

    QStringList remaining = files_of(track_files) + temporary_files;
    remaining.sort();
    QCOMPARE(entries(output_directory), remaining);
    for (const auto &track : track_files)
        QCOMPARE(check_track(output_directory + QLatin1Char('/') + track.first, card, track.second),
                 QString());
    // Nothing was written beside the output directory.
    QStringList beside = {QStringLiteral("card"), output_subdirectory};
    beside.sort();
    QCOMPARE(entries(root.path()), beside);
}

void ConversionAudioTest::relative_directories()
{
    // Relative directory texts are used as typed, from the working directory;
    // the joins must find the pieces there too.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("card")));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("sub/out")));
    const SdCard card{8, {480, 720}};
    QVERIFY(write_card(root.filePath(QStringLiteral("card")), card));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(root.filePath(QStringLiteral("sub"))));

    ConversionThread thread(
        QStringLiteral("../card"), QStringLiteral("out"),
        track_names({QString(), QStringLiteral("Snare"), QStringLiteral("Tom")}), ffmpeg_path());
    const QStringList events = run_to_end(thread);
    QVERIFY(QDir::setCurrent(previous));
    QCOMPARE(events.last(), output(QStringLiteral("Conversion complete!")));

    const QString out = root.filePath(QStringLiteral("sub/out"));
    QCOMPARE(entries(out), (QStringList{QStringLiteral("Snare.wav"), QStringLiteral("Tom.wav")}));
    QCOMPARE(check_track(out + QStringLiteral("/Snare.wav"), card, 1), QString());
    QCOMPARE(check_track(out + QStringLiteral("/Tom.wav"), card, 2), QString());
}

void ConversionAudioTest::standard_input_is_never_read_data()
{
    // What this process's standard input is while the conversion runs.
    QTest::addColumn<QString>("input");
    // The converter reads keys from its standard input: "q" ends a run early
    // and still exits 0, as when typed in the terminal the program runs from.
    QTest::newRow("a file holding q") << QStringLiteral("file");
    QTest::newRow("a pipe holding q") << QStringLiteral("pipe");
    // Closed: the first file the converter opens would become its input, and
    // its key handling would eat bytes of the audio.
    QTest::newRow("closed") << QStringLiteral("closed");
}

void ConversionAudioTest::standard_input_is_never_read()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, input);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString card_dir = root.filePath(QStringLiteral("card"));
    const QString out = root.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(card_dir) && QDir().mkpath(out));
    // Long enough that the converter looks for keys many times per file.
    const SdCard card{12, {24000, 18000}};
    QVERIFY(write_card(card_dir, card));
    const QByteArray keys = QByteArray("q\n").repeated(64);

    const int saved = ::dup(0);
    QVERIFY(saved >= 0);
    int replacement = -1;
    if (input == QLatin1String("file")) {
        const QString keys_path = root.filePath(QStringLiteral("keys"));
        QVERIFY(write_file(keys_path, keys));
        replacement = ::open(QFile::encodeName(keys_path).constData(), O_RDONLY);
    } else if (input == QLatin1String("pipe")) {
        int ends[2];
        QCOMPARE(::pipe(ends), 0);
        QCOMPARE(::write(ends[1], keys.constData(), static_cast<size_t>(keys.size())),
                 static_cast<ssize_t>(keys.size()));
        ::close(ends[1]);
        replacement = ends[0];
    }
    if (replacement >= 0) {
        ::dup2(replacement, 0);
        ::close(replacement);
    } else {
        ::close(0);
    }

    ConversionThread thread(card_dir, out,
                            track_names({QStringLiteral("Kick"), QString(), QStringLiteral("Vox")}),
                            ffmpeg_path());
    const QStringList events = run_to_end(thread);
    ::dup2(saved, 0);
    ::close(saved);

    QCOMPARE(events.last(), output(QStringLiteral("Conversion complete!")));
    QCOMPARE(entries(out), (QStringList{QStringLiteral("Kick.wav"), QStringLiteral("Vox.wav")}));
    QCOMPARE(check_track(out + QStringLiteral("/Kick.wav"), card, 0), QString());
    QCOMPARE(check_track(out + QStringLiteral("/Vox.wav"), card, 2), QString());
#else
    QSKIP("replaces the standard input with POSIX calls");
#endif
}

QTEST_GUILESS_MAIN(ConversionAudioTest)
#include "tst_conversion_audio.moc"
