// Whole conversions with the shipped converter: every track file must hold
// its channel of every SD card file, in order, bit for bit; only the track
// files may remain; the emissions come in the exact order and values; and
// naming never replaces or loses a track.

#include "engine/conversion_thread.h"
#include "engine/wav_header.h"
#include "engine_fixture.h"
#include "tests/support/card_fixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <algorithm>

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
    void card_header_layouts_data();
    void card_header_layouts();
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
    // A track field shows each control character as a space; the file gets
    // the name the field shows, and repeats are counted as shown.
    QTest::newRow("a pasted line break and a tab")
        << QStringList{QStringLiteral("Vox L\nVox R"), QStringLiteral("Vox L Vox R"),
                       QStringLiteral("Kick\tIn"), QStringLiteral("Vox L\r\nVox R")}
        << QStringLiteral("out")
        << QStringList{output(QStringLiteral("Renamed TRACK-01.wav to Vox L Vox R.wav")),
                       output(QStringLiteral("Renamed TRACK-02.wav to Vox L Vox R-02.wav")),
                       output(QStringLiteral("Renamed TRACK-03.wav to Kick In.wav")),
                       output(QStringLiteral("Renamed TRACK-04.wav to Vox L  Vox R.wav")), complete}
        << TrackFiles{{QStringLiteral("Vox L Vox R.wav"), 0},
                      {QStringLiteral("Vox L Vox R-02.wav"), 1},
                      {QStringLiteral("Kick In.wav"), 2},
                      {QStringLiteral("Vox L  Vox R.wav"), 3}}
        << QStringList{};
    QTest::newRow("other control characters")
        << QStringList{QStringLiteral("\x1b[31mPad\x7f"),
                       QStringLiteral("Gtr") + QChar(u'\0') + QStringLiteral("1"),
                       QStringLiteral("\x01\x1f"), QStringLiteral("Bass\x08")}
        << QStringLiteral("out")
        << QStringList{output(QStringLiteral("Renamed TRACK-01.wav to [31mPad.wav")),
                       output(QStringLiteral("Renamed TRACK-02.wav to Gtr 1.wav")),
                       output(QStringLiteral("Renamed TRACK-04.wav to Bass.wav")), complete}
        << TrackFiles{{QStringLiteral("[31mPad.wav"), 0},
                      {QStringLiteral("Gtr 1.wav"), 1},
                      {QStringLiteral("Bass.wav"), 3}}
        << QStringList{};
    // C1 controls (NEL among them) and the line and paragraph separators.
    QTest::newRow("C1 controls and Unicode line breaks")
        << QStringList{QStringLiteral("Vox") + QChar(0x85) + QStringLiteral("L"),
                       QStringLiteral("Pad") + QChar(0x2028) + QStringLiteral("1"),
                       QStringLiteral("Gtr") + QChar(0x2029) + QStringLiteral("2"),
                       QStringLiteral("Keys") + QChar(0x80) + QChar(0x9F) + QStringLiteral("Hi")}
        << QStringLiteral("out")
        << QStringList{output(QStringLiteral("Renamed TRACK-01.wav to Vox L.wav")),
                       output(QStringLiteral("Renamed TRACK-02.wav to Pad 1.wav")),
                       output(QStringLiteral("Renamed TRACK-03.wav to Gtr 2.wav")),
                       output(QStringLiteral("Renamed TRACK-04.wav to Keys  Hi.wav")), complete}
        << TrackFiles{{QStringLiteral("Vox L.wav"), 0},
                      {QStringLiteral("Pad 1.wav"), 1},
                      {QStringLiteral("Gtr 2.wav"), 2},
                      {QStringLiteral("Keys  Hi.wav"), 3}}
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

namespace {

// Card files laid out as other recorders and tools write them; the converter
// reads every one of these.
enum class Layout
{
    odd_chunk_before_format, // a 5-byte chunk and its pad byte, then "fmt "
    format_after_data,       // "data" first, "fmt " after the audio
    extensible,              // WAVE_FORMAT_EXTENSIBLE, integer PCM sub-format
    rf64_own_size_disagrees, // RF64: "ds64" gives the size, "data" holds another
    rf64_format_after_data,  // RF64, "fmt " after the audio
    rf64_by_the_converter,   // the card's own file rewritten with -rf64 always
    rate_44100,              // a card recorded at 44.1 kHz
    ms_adpcm,                // Microsoft ADPCM, blocks of many frames
    two_format_chunks,       // a second "fmt " (one channel), which the converter ignores
    riff_sizes_unset,        // RIFF and "data" sizes left at 0xFFFFFFFF: read to the end
    riff_sizes_zero,         // RIFF and "data" sizes left at 0: read to the end
    valid_bits_24,           // extensible PCM, 24 valid bits in each 32-bit word
    valid_bits_20,           // ... 20 valid bits
    valid_bits_16,           // ... 16 valid bits
    plain_24_in_32,          // plain PCM of 24 bits per sample in 4-byte containers
    valid_16_in_24,          // extensible PCM, 16 valid bits in 3-byte containers
    valid_8_in_16,           // extensible PCM, 8 valid bits in 2-byte containers
    valid_16_in_24_at_44100, // ... 16 in 3 bytes, recorded at 44.1 kHz
    // Read only in part by the converter:
    two_data_chunks,          // "data", "LIST", "data": only the last is read
    rf64_sizes_never_written, // "ds64" sizes still 0, as a writer cut off leaves them
    // Not a WAV file whose header the engine reads:
    aiff,                  // an AIFF file, which the converter reads by its content
    big_endian,            // RIFX, the big-endian twin of RIFF, which the converter misreads
    shorter_than_a_header, // "RIFF" and the start of its size, nothing more
    bogus_chunk_size,      // a chunk before "fmt " whose size runs far past the end
    unpadded_odd_chunk,    // a 5-byte chunk before "fmt " without its pad byte
};

// The bits of a layout's samples, left-justified in their containers.
int valid_bits(Layout layout)
{
    switch (layout) {
    case Layout::valid_bits_24:
    case Layout::plain_24_in_32:
        return 24;
    case Layout::valid_bits_20:
        return 20;
    case Layout::valid_bits_16:
    case Layout::valid_16_in_24:
    case Layout::valid_16_in_24_at_44100:
        return 16;
    case Layout::valid_8_in_16:
        return 8;
    default:
        return 32;
    }
}

// The bytes of each sample's container.
int container_bytes(Layout layout)
{
    switch (layout) {
    case Layout::valid_16_in_24:
    case Layout::valid_16_in_24_at_44100:
        return 3;
    case Layout::valid_8_in_16:
        return 2;
    default:
        return 4;
    }
}

bool is_extensible(Layout layout)
{
    switch (layout) {
    case Layout::extensible:
    case Layout::valid_bits_24:
    case Layout::valid_bits_20:
    case Layout::valid_bits_16:
    case Layout::valid_16_in_24:
    case Layout::valid_8_in_16:
    case Layout::valid_16_in_24_at_44100:
        return true;
    default:
        return false;
    }
}

quint32 layout_rate(Layout layout)
{
    return layout == Layout::rate_44100 || layout == Layout::valid_16_in_24_at_44100 ? 44100
                                                                                     : sample_rate;
}

// A sample as a card of `bits` valid bits stores it: the low bits are 0.
qint32 stored_sample(int bits, int file_index, int channel, int frame)
{
    const quint32 mask = bits == 32 ? 0xFFFFFFFFu : ~((1u << (32 - bits)) - 1u);
    return static_cast<qint32>(static_cast<quint32>(sample(file_index, channel, frame)) & mask);
}

QByteArray le16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray le64(quint64 value)
{
    QByteArray bytes(8, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// A chunk with the given size field, and its pad byte when the body is odd.
QByteArray chunk(const QByteArray &id, const QByteArray &body, quint32 size_field)
{
    return id + le32(size_field) + body + QByteArray(body.size() & 1, '\0');
}

QByteArray chunk(const QByteArray &id, const QByteArray &body)
{
    return chunk(id, body, static_cast<quint32>(body.size()));
}

QByteArray be16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A RIFF WAVE file holding the given chunks.
QByteArray riff(const QByteArray &chunks)
{
    return QByteArray("RIFF") + le32(static_cast<quint32>(chunks.size() + 4)) + "WAVE" + chunks;
}

// The "fmt " body of integer PCM: `valid` bits left-justified in containers
// of `container` bytes. The plain format declares the valid bits as its bits
// per sample; the extensible one declares the container's bits and the
// valid bits apart.
QByteArray pcm_format(int channels, quint32 rate, bool extensible, int valid = 32,
                      int container = 4)
{
    const quint16 block_align = static_cast<quint16>(channels * container);
    const quint16 bits = static_cast<quint16>(extensible ? container * 8 : valid);
    QByteArray body = le16(extensible ? 0xFFFE : 1) + le16(static_cast<quint16>(channels)) +
                      le32(rate) + le32(rate * block_align) + le16(block_align) + le16(bits);
    if (extensible) {
        body += le16(22) + le16(static_cast<quint16>(valid)) + le32(0) + le32(1) +
                QByteArray("\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 12);
    }
    return body;
}

// The audio of card file `file_index` in the given layout: each sample's
// stored bits in the top bytes of its 32-bit word, as many bytes as its
// container holds.
QByteArray laid_out_audio(Layout layout, int file_index, int channels, int frames)
{
    const int bits = valid_bits(layout);
    const int container = container_bytes(layout);
    QByteArray audio;
    QByteArray word;
    for (int frame = 0; frame < frames; ++frame) {
        for (int channel = 0; channel < channels; ++channel) {
            word.clear();
            append_sample(word, stored_sample(bits, file_index, channel, frame));
            audio += word.right(container);
        }
    }
    return audio;
}

// Writes card file `file_index` of the card in the given layout.
bool write_laid_out_card_file(const QString &path, Layout layout, int file_index, int channels,
                              int frames)
{
    const QByteArray audio = laid_out_audio(layout, file_index, channels, frames);
    const auto size = static_cast<quint32>(audio.size());
    const QByteArray format = pcm_format(channels, layout_rate(layout), is_extensible(layout),
                                         valid_bits(layout), container_bytes(layout));
    const auto rf64 = [&](quint32 data_size_field, bool format_first) {
        QByteArray chunks = format_first ? chunk("fmt ", format) : QByteArray();
        chunks += chunk("data", audio, data_size_field);
        if (!format_first)
            chunks += chunk("fmt ", format);
        const QByteArray ds64 =
            chunk("ds64", le64(static_cast<quint64>(chunks.size()) + 4 + 36) + le64(size) +
                              le64(static_cast<quint64>(frames)) + le32(0));
        return QByteArray("RF64") + le32(0xFFFFFFFFu) + "WAVE" + ds64 + chunks;
    };

    switch (layout) {
    case Layout::odd_chunk_before_format:
        return write_file(
            path, riff(chunk("note", "abcde") + chunk("fmt ", format) + chunk("data", audio)));
    case Layout::format_after_data:
        return write_file(path, riff(chunk("data", audio) + chunk("fmt ", format)));
    case Layout::extensible:
        return write_file(path, riff(chunk("fmt ", format) + chunk("data", audio)));
    case Layout::rf64_own_size_disagrees:
        // A size left over from an earlier state of the file.
        return write_file(path, rf64(size / 2, true));
    case Layout::rf64_format_after_data:
        return write_file(path, rf64(0xFFFFFFFFu, false));
    case Layout::two_format_chunks:
        return write_file(path, riff(chunk("fmt ", format) +
                                     chunk("fmt ", pcm_format(1, sample_rate, false)) +
                                     chunk("data", audio)));
    case Layout::riff_sizes_unset:
    case Layout::riff_sizes_zero: {
        const quint32 unset = layout == Layout::riff_sizes_unset ? 0xFFFFFFFFu : 0u;
        return write_file(path, QByteArray("RIFF") + le32(unset) + "WAVE" + chunk("fmt ", format) +
                                    chunk("data", audio, unset));
    }
    case Layout::valid_bits_24:
    case Layout::valid_bits_20:
    case Layout::valid_bits_16:
    case Layout::plain_24_in_32:
    case Layout::valid_16_in_24:
    case Layout::valid_8_in_16:
    case Layout::valid_16_in_24_at_44100:
    case Layout::rate_44100:
        return write_file(path, riff(chunk("fmt ", format) + chunk("data", audio)));
    case Layout::big_endian: {
        // Every number big-endian, the samples too.
        QByteArray swapped = audio;
        for (qsizetype at = 0; at + 4 <= swapped.size(); at += 4)
            std::reverse(swapped.begin() + at, swapped.begin() + at + 4);
        const QByteArray body = be16(1) + be16(static_cast<quint16>(channels)) + be32(sample_rate) +
                                be32(sample_rate * channels * 4) +
                                be16(static_cast<quint16>(channels * 4)) + be16(32);
        const QByteArray chunks =
            "fmt " + be32(static_cast<quint32>(body.size())) + body + "data" + be32(size) + swapped;
        return write_file(path, QByteArray("RIFX") + be32(static_cast<quint32>(chunks.size() + 4)) +
                                    "WAVE" + chunks);
    }
    case Layout::two_data_chunks: {
        // Two halves of equal length, so that the length of the last one
        // alone is what the first one declares.
        const qsizetype half = audio.size() / 2;
        return write_file(path, riff(chunk("fmt ", format) + chunk("data", audio.left(half)) +
                                     chunk("LIST", "INFOISFT") + chunk("data", audio.mid(half))));
    }
    case Layout::rf64_sizes_never_written: {
        const QByteArray ds64 = chunk("ds64", le64(0) + le64(0) + le64(0) + le32(0));
        return write_file(path, QByteArray("RF64") + le32(0xFFFFFFFFu) + "WAVE" + ds64 +
                                    chunk("fmt ", format) + chunk("data", audio, 0xFFFFFFFFu));
    }
    case Layout::shorter_than_a_header:
        return write_file(path, QByteArray("RIFF\x24\x00", 6));
    case Layout::bogus_chunk_size:
        return write_file(path, riff(chunk("JUNK", QByteArray(8, '\0'), 0x7FFFFFF0u) +
                                     chunk("fmt ", format) + chunk("data", audio)));
    case Layout::unpadded_odd_chunk:
        return write_file(path, riff(QByteArray("note") + le32(5) + "abcde" +
                                     chunk("fmt ", format) + chunk("data", audio)));
    case Layout::rf64_by_the_converter:
    case Layout::ms_adpcm:
    case Layout::aiff: {
        const QString plain = path + QStringLiteral(".plain");
        QStringList codec;
        if (layout == Layout::ms_adpcm)
            codec = {QStringLiteral("-c:a"), QStringLiteral("adpcm_ms")};
        else if (layout == Layout::rf64_by_the_converter)
            codec = {QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-rf64"),
                     QStringLiteral("always")};
        const QString container =
            layout == Layout::aiff ? QStringLiteral("aiff") : QStringLiteral("wav");
        return write_card_file(plain, file_index, channels, frames) &&
               run_ffmpeg(QStringList{QStringLiteral("-i"), plain} + codec +
                          QStringList{QStringLiteral("-f"), container, path}) &&
               QFile::remove(plain);
    }
    }
    return false;
}

// The audio of a WAV file's data chunk.
QByteArray audio_of(const QString &path)
{
    WavHeader header;
    QString problem;
    QFile file(path);
    if (!read_wav_header(path, &header, &problem) || !file.open(QIODevice::ReadOnly) ||
        !file.seek(header.data_offset))
        return {};
    return file.read(static_cast<qint64>(header.data_size));
}

// Channel `channel` of every card file as the converter decodes it to
// 32 bits at 48 kHz on its own, without the engine, in file order.
QByteArray decoded_channel(const QString &card_dir, int files, int channels, int channel)
{
    QByteArray samples;
    for (int file_index = 0; file_index < files; ++file_index) {
        QByteArray interleaved;
        if (!run_ffmpeg({QStringLiteral("-i"),
                         card_dir + QLatin1Char('/') + card_file_name(file_index),
                         QStringLiteral("-c:a"), QStringLiteral("pcm_s32le"), QStringLiteral("-f"),
                         QStringLiteral("s32le"), QStringLiteral("-")},
                        &interleaved))
            return {};
        for (qsizetype at = channel * 4; at + 4 <= interleaved.size(); at += channels * 4)
            samples += interleaved.mid(at, 4);
    }
    return samples;
}

// Channel `channel` of every card file of a layout as the converter turns
// the same stored bytes into a track when they come as plain PCM of the
// container's size (a plain 24-bit file for 3-byte containers), with the
// engine's own extraction options, in file order. Empty when it fails.
QByteArray plain_twin_channel(const QString &scratch, Layout layout, const QList<int> &frames,
                              int channels, int channel)
{
    const int container = container_bytes(layout);
    QByteArray samples;
    for (int file_index = 0; file_index < frames.size(); ++file_index) {
        const QString twin = scratch + QStringLiteral("/twin-%1.wav").arg(file_index);
        const QString piece = scratch + QStringLiteral("/twin-%1-piece.wav").arg(file_index);
        const QByteArray audio =
            laid_out_audio(layout, file_index, channels, frames.at(file_index));
        const QByteArray chunks = chunk("fmt ", pcm_format(channels, layout_rate(layout), false,
                                                           container * 8, container)) +
                                  chunk("data", audio);
        if (!write_file(twin, riff(chunks)) ||
            !run_ffmpeg({QStringLiteral("-i"), twin, QStringLiteral("-filter_complex"),
                         QStringLiteral("pan=1c|c0=c%1").arg(channel), QStringLiteral("-acodec"),
                         QStringLiteral("pcm_s32le"), QStringLiteral("-ac"), QStringLiteral("1"),
                         QStringLiteral("-ar"), QStringLiteral("48000"), piece}))
            return {};
        samples += audio_of(piece);
        QFile::remove(twin);
        QFile::remove(piece);
    }
    return samples;
}

} // namespace

void ConversionAudioTest::card_header_layouts_data()
{
    // Every card has 2 channels; tracks named "Track 1" ... for the given
    // count. An empty error means the conversion must complete with every
    // track whole.
    QTest::addColumn<int>("layout");
    QTest::addColumn<QList<int>>("frames");
    QTest::addColumn<int>("tracks");
    QTest::addColumn<QString>("error");

    const auto add = [](const char *name, Layout layout, QList<int> frames, int tracks,
                        const QString &error = QString()) {
        QTest::newRow(name) << static_cast<int>(layout) << frames << tracks << error;
    };
    const QString no_track_3 = QStringLiteral(
        "Error: Error processing 00000001.WAV: the file has 2 channels, so it holds no "
        "track 3");
    add("odd chunk before fmt: track 3", Layout::odd_chunk_before_format, {960, 480}, 3,
        no_track_3);
    add("fmt after data", Layout::format_after_data, {960, 481}, 2);
    add("fmt after data: track 3", Layout::format_after_data, {960, 480}, 3, no_track_3);
    add("extensible", Layout::extensible, {960, 480}, 2);
    add("RF64, data chunk's own size disagrees", Layout::rf64_own_size_disagrees, {960, 480}, 2);
    add("RF64, fmt after data: track 3", Layout::rf64_format_after_data, {960, 480}, 3, no_track_3);
    add("RF64 written by the converter", Layout::rf64_by_the_converter, {960, 480}, 2);
    add("44.1 kHz, uneven files", Layout::rate_44100, {4417, 2208, 1000}, 2);
    add("Microsoft ADPCM", Layout::ms_adpcm, {4800, 2000}, 2);
    add("two fmt chunks: the first counts", Layout::two_format_chunks, {960, 480}, 2);
    add("RIFF sizes left at 0xFFFFFFFF", Layout::riff_sizes_unset, {960, 480}, 2);
    add("RIFF sizes left at 0", Layout::riff_sizes_zero, {960, 480}, 2);
    add("extensible, 24 valid bits", Layout::valid_bits_24, {960, 480}, 2);
    add("extensible, 20 valid bits", Layout::valid_bits_20, {960, 480}, 2);
    add("extensible, 16 valid bits", Layout::valid_bits_16, {960, 480}, 2);
    // Samples in containers bigger than the header's sample size.
    add("plain, 24 bits in 4 bytes", Layout::plain_24_in_32, {960, 480}, 2);
    add("extensible, 16 valid bits in 3 bytes", Layout::valid_16_in_24, {960, 480}, 2);
    add("extensible, 8 valid bits in 2 bytes", Layout::valid_8_in_16, {960, 480}, 2);
    add("extensible, 16 valid bits in 3 bytes, 44.1 kHz", Layout::valid_16_in_24_at_44100,
        {4417, 2208}, 2);
    add("two data chunks", Layout::two_data_chunks, {960, 480}, 2,
        QStringLiteral("Error: Error processing 00000001.WAV: the file holds more than one audio "
                       "chunk (\"data\"), and the converter would read only the last of them"));
    add("RF64 whose sizes were never written", Layout::rf64_sizes_never_written, {960, 480}, 2,
        QStringLiteral("Error: Error processing 00000001.WAV: the file's sizes were never "
                       "written (its recording was cut off before the file was finished), so "
                       "the converter would read none of its audio"));
    const QString not_wav = QStringLiteral(
        "Error: Error processing 00000001.WAV: the file cannot be read as WAV: not a WAV file (it "
        "does not begin with \"RIFF\", \"RF64\" or \"BW64\" and \"WAVE\")");
    add("AIFF named like a card file: track 3", Layout::aiff, {960, 480}, 3, not_wav);
    add("big-endian RIFX", Layout::big_endian, {960, 480}, 2, not_wav);
    // Too short to be read, and long but without a chunk to read: each is
    // told as it is.
    const QString unreadable =
        QStringLiteral("Error: Error processing 00000001.WAV: the file cannot be read as WAV: ");
    add("shorter than a WAV header", Layout::shorter_than_a_header, {960, 480}, 2,
        unreadable + QStringLiteral("its header is cut short"));
    const QString no_chunk = unreadable + QStringLiteral("no format or audio chunk before the end "
                                                         "of the file");
    add("384 KB, bogus chunk size before fmt", Layout::bogus_chunk_size, {49152, 480}, 2, no_chunk);
    add("odd chunk before fmt without its pad byte", Layout::unpadded_odd_chunk, {960, 480}, 2,
        no_chunk);
}

void ConversionAudioTest::card_header_layouts()
{
    QFETCH(int, layout);
    QFETCH(QList<int>, frames);
    QFETCH(int, tracks);
    QFETCH(QString, error);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString card_dir = root.filePath(QStringLiteral("card"));
    const QString out = root.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(card_dir) && QDir().mkpath(out));
    const SdCard card{2, frames};
    for (int file_index = 0; file_index < frames.size(); ++file_index) {
        QVERIFY(write_laid_out_card_file(card_dir + QLatin1Char('/') + card_file_name(file_index),
                                         static_cast<Layout>(layout), file_index, card.channels,
                                         frames.at(file_index)));
    }
    {
        // The fixture is what it claims to be, and the whole-channel check
        // knows an extensible PCM card's frames.
        WavHeader header;
        QString problem;
        const bool wav = !error.contains(QLatin1String("cannot be read as WAV"));
        QCOMPARE(read_wav_header(card_dir + QStringLiteral("/00000001.WAV"), &header, &problem),
                 wav);
        if (static_cast<Layout>(layout) == Layout::rf64_by_the_converter)
            QVERIFY(header.rf64 && header.has_ds64);
        if (static_cast<Layout>(layout) == Layout::extensible)
            QVERIFY(header.frame_is_block_align());
    }
    QStringList names;
    for (int track = 1; track <= tracks; ++track)
        names << QStringLiteral("Track %1").arg(track);

    ConversionThread thread(card_dir, out, track_names(names), ffmpeg_path());
    const QStringList events = run_to_end(thread);
    if (!error.isEmpty()) {
        // Not a silent track, or a track missing audio, reported as
        // converted: nothing is joined or named, and the pieces stay.
        QCOMPARE(events.last(), output(error));
        const QRegularExpression piece(QStringLiteral("^0000000[1-3]-0[1-3]\\.wav$"));
        for (const QString &name : entries(out))
            QVERIFY2(piece.match(name).hasMatch(), qPrintable(name));
        return;
    }
    QCOMPARE(events.last(), output(QStringLiteral("Conversion complete!")));
    for (int channel = 0; channel < tracks; ++channel) {
        const QString track = out + QStringLiteral("/Track %1.wav").arg(channel + 1);
        switch (static_cast<Layout>(layout)) {
        case Layout::rate_44100: {
            // Resampled one card file at a time: within a sample per file of
            // the whole recording's length at 48 kHz.
            double ideal = 0;
            for (int count : frames)
                ideal += count * 48000.0 / 44100.0;
            const qsizetype written = audio_of(track).size() / 4;
            QVERIFY2(std::abs(static_cast<double>(written) - ideal) <= frames.size(),
                     qPrintable(QStringLiteral("%1 frames, ideal %2").arg(written).arg(ideal)));
            break;
        }
        case Layout::ms_adpcm: {
            const QByteArray decoded =
                decoded_channel(card_dir, static_cast<int>(frames.size()), 2, channel);
            QVERIFY(!decoded.isEmpty());
            QVERIFY(audio_of(track) == decoded);
            break;
        }
        case Layout::valid_16_in_24_at_44100: {
            // Resampled from the very samples that a plain 24-bit file of
            // the same bytes gives.
            const QByteArray twin =
                plain_twin_channel(root.path(), static_cast<Layout>(layout), frames, 2, channel);
            QVERIFY(!twin.isEmpty());
            QVERIFY(audio_of(track) == twin);
            break;
        }
        case Layout::valid_bits_24:
        case Layout::valid_bits_20:
        case Layout::valid_bits_16:
        case Layout::plain_24_in_32:
        case Layout::valid_16_in_24:
        case Layout::valid_8_in_16: {
            // The words the card stores, bit for bit (shifted up to 32 bits
            // from a smaller container).
            QByteArray stored;
            for (int file_index = 0; file_index < frames.size(); ++file_index) {
                for (int frame = 0; frame < frames.at(file_index); ++frame) {
                    append_sample(stored, stored_sample(valid_bits(static_cast<Layout>(layout)),
                                                        file_index, channel, frame));
                }
            }
            QVERIFY(audio_of(track) == stored);
            break;
        }
        default:
            QCOMPARE(check_track(track, card, channel), QString());
        }
    }
}

QTEST_GUILESS_MAIN(ConversionAudioTest)
#include "tst_conversion_audio.moc"
