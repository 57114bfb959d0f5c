// The converter's command lines, the concat list files and the progress
// values, with a stand-in converter that records its arguments and writes a
// WAV file without audio (fast enough for dozens of runs).

#include "engine/conversion_thread.h"
#include "engine_fixture.h"
#include "tests/support/card_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace card_fixture;
using namespace engine_fixture;

// Runs ConversionThread against a shell script given as the converter path and checks both what
// the thread emits and what it asked the converter to do. The script appends its argv to
// calls.log, the list file of each concat run to lists.log and the target of its standard input to
// stdin.log, then copies a one-channel WAV header with no audio to its last argument. Each test
// builds a card of header-only files with make_card, runs the thread to the end and compares the
// progress and output events with exact values. It then reads the logs back through recorded_calls
// and recorded_lists. init gives every test a fresh root, so one test's logs never reach the next.
class ConversionCommandsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function; resetting m_root deletes the previous
    // temporary directory, and with it the logs, the card and the output.
    void init();
    void command_lines_and_list_files();
    void extraction_progress_over_twenty_four_files();
    void join_and_rename_progress_of_thirty_two_tracks();
    void missing_concatenated_track_ends_the_conversion();
    void converter_reads_the_null_device();

private:
    // Writes the stand-in. It copies a WAV file without audio to its output;
    // the run whose last argument ends in vanish_suffix also removes the
    // file at vanish_path.
    QString recording_converter(const QString &vanish_suffix = QString(),
                                const QString &vanish_path = QString());
    // Each inner list is one run's argv as the script printed it, starting with $0, the script's
    // own path, so expected calls begin with the converter path.
    QList<QStringList> recorded_calls() const;
    // One string per concat run: the whole list file that run was given, trailing newline
    // included.
    QStringList recorded_lists() const;
    // Always fills root/card and returns that path; qFatal stops the whole run if a file cannot be
    // written.
    QString make_card(const QStringList &names);

    // Recreated in init, so each test function starts with an empty root.
    QScopedPointer<QTemporaryDir> m_root;
};

void ConversionCommandsTest::init()
{
    m_root.reset(new QTemporaryDir);
    QVERIFY(m_root->isValid());
}

QString ConversionCommandsTest::recording_converter(const QString &vanish_suffix,
                                                    const QString &vanish_path)
{
    // These paths are spliced into the script's text, so they are shell-quoted; silence is quoted
    // only where it is used.
    const QString log = sh_quote(m_root->filePath(QStringLiteral("calls.log")));
    const QString lists = sh_quote(m_root->filePath(QStringLiteral("lists.log")));
    const QString stdin_log = sh_quote(m_root->filePath(QStringLiteral("stdin.log")));
    const QString silence = m_root->filePath(QStringLiteral("no-audio.wav"));
    // One channel, zero data bytes: every file the script writes is a copy of this, so each
    // extraction and join costs only a copy.
    if (!write_file(silence, wav_header(1, 0)))
        qFatal("cannot write %s", qPrintable(silence));
    const QString path = m_root->filePath(QStringLiteral("converter"));
    // Script order: log argv; on a concat run ($1 is -f, so $6 is the list path after -f concat
    // -safe 0 -i) append that list; record where descriptor 0 points, or none when readlink fails;
    // set last to the final argument; optionally remove vanish_path when last ends in the quoted
    // suffix, matched literally; copy the silent WAV to $last.
    write_script(path, QStringLiteral("printf '%s\\n' \"$0\" \"$@\" '--end--' >> ") + log +
                           QStringLiteral("\n"
                                          "if [ \"$1\" = -f ]; then cat \"$6\" >> ") +
                           lists + QStringLiteral("; printf '%s\\n' '--end--' >> ") + lists +
                           QStringLiteral("; fi\n"
                                          "readlink /proc/$$/fd/0 >> ") +
                           stdin_log + QStringLiteral(" 2>/dev/null || echo none >> ") + stdin_log +
                           QStringLiteral("\n"
                                          "for last; do :; done\n") +
                           (vanish_suffix.isEmpty()
                                ? QString()
                                : QStringLiteral("case \"$last\" in *") + sh_quote(vanish_suffix) +
                                      QStringLiteral(") rm ") + sh_quote(vanish_path) +
                                      QStringLiteral(";; esac\n")) +
                           QStringLiteral("cp ") + sh_quote(silence) +
                           QStringLiteral(" \"$last\"\n"));
    return path;
}

// Splits a log into records at each --end-- line; a log never written gives an empty list, and
// SkipEmptyParts drops the empty piece after the last marker.
static QStringList split_log(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList records =
        QString::fromUtf8(file.readAll()).split(QStringLiteral("--end--\n"), Qt::SkipEmptyParts);
    return records;
}

QList<QStringList> ConversionCommandsTest::recorded_calls() const
{
    QList<QStringList> calls;
    for (const QString &record : split_log(m_root->filePath(QStringLiteral("calls.log")))) {
        QStringList arguments = record.split(QLatin1Char('\n'));
        arguments.removeLast(); // after the last line end
        calls.append(arguments);
    }
    return calls;
}

QStringList ConversionCommandsTest::recorded_lists() const
{
    return split_log(m_root->filePath(QStringLiteral("lists.log")));
}

QString ConversionCommandsTest::make_card(const QStringList &names)
{
    const QString card = m_root->filePath(QStringLiteral("card"));
    // mkpath also succeeds when the directory exists, so the path is the same on every call.
    if (!QDir().mkpath(card))
        qFatal("cannot make the card directory");
    // The stand-in reads no audio, but the engine reads every card file's
    // header: 32 channels, no audio.
    for (const QString &name : names) {
        if (!write_file(card + QLatin1Char('/') + name, wav_header(32, 0)))
            qFatal("cannot write %s", qPrintable(name));
    }
    return card;
}

void ConversionCommandsTest::command_lines_and_list_files()
{
    // Created in reverse order, yet the expected events and calls start with 00000001.WAV.
    const QString card =
        make_card({QStringLiteral("00000002.WAV"), QStringLiteral("00000001.WAV")});
    // The apostrophe in the output directory's name exercises the quoting of paths inside the
    // concat list file.
    const QString out = m_root->filePath(QStringLiteral("it's out"));
    QVERIFY(QDir().mkpath(out));
    const QString converter = recording_converter();

    // Only indexes 2 and 6 get names, so the expected events show only tracks 3 and 7 being
    // extracted, joined and renamed.
    QStringList names = track_names({});
    names[2] = QStringLiteral("Gtr");
    names[6] = QStringLiteral("Keys");
    ConversionThread thread(card, out, names, converter);
    const QStringList events = run_to_end(thread);

    // total_work = 2 x 2 + 2 = 6; two joins: 95, 100; two renames: 98, 95.
    const QStringList expected =
        QStringList{progress(16),  output(QStringLiteral("Processed 00000001.WAV track 3")),
                    progress(33),  output(QStringLiteral("Processed 00000001.WAV track 7")),
                    progress(50),  output(QStringLiteral("Processed 00000002.WAV track 3")),
                    progress(66),  output(QStringLiteral("Processed 00000002.WAV track 7")),
                    progress(95),  output(QStringLiteral("Concatenated track 3")),
                    progress(100), output(QStringLiteral("Concatenated track 7")),
                    progress(98),  output(QStringLiteral("Renamed TRACK-03.wav to Gtr.wav")),
                    progress(95),  output(QStringLiteral("Renamed TRACK-07.wav to Keys.wav"))} +
        clean_up_and_complete();
    // Extraction progress drops the fraction: 4 of 6 steps is 66.66..., emitted as 66; renames
    // start only after every join, so progress falls from 100 back to 95.
    COMPARE_EVENTS(events, expected);

    // Track 3 selects c2 because the pan filter counts channels from zero, while piece names and
    // messages count tracks from one.
    auto extraction = [&](const QString &wav, int channel, const QString &temporary) {
        return QStringList{converter,
                           QStringLiteral("-hide_banner"),
                           QStringLiteral("-i"),
                           card + QLatin1Char('/') + wav,
                           QStringLiteral("-filter_complex"),
                           QStringLiteral("pan=1c|c0=c%1").arg(channel),
                           QStringLiteral("-acodec"),
                           QStringLiteral("pcm_s32le"),
                           QStringLiteral("-ac"),
                           QStringLiteral("1"),
                           QStringLiteral("-ar"),
                           QStringLiteral("48000"),
                           out + QLatin1Char('/') + temporary};
    };
    // The list path is the sixth argument after the program, the $6 the script copies into
    // lists.log.
    auto concatenation = [&](const QString &track_file) {
        return QStringList{converter,
                           QStringLiteral("-f"),
                           QStringLiteral("concat"),
                           QStringLiteral("-safe"),
                           QStringLiteral("0"),
                           QStringLiteral("-i"),
                           out + QStringLiteral("/temp_file_list.txt"),
                           QStringLiteral("-c"),
                           QStringLiteral("copy"),
                           QStringLiteral("-rf64"),
                           QStringLiteral("auto"),
                           out + QLatin1Char('/') + track_file};
    };
    // Six runs in order: both named tracks of the first card file, then of the second, then one
    // join per named track.
    const QList<QStringList> calls = recorded_calls();
    const QList<QStringList> expected_calls = {
        extraction(QStringLiteral("00000001.WAV"), 2, QStringLiteral("00000001-03.wav")),
        extraction(QStringLiteral("00000001.WAV"), 6, QStringLiteral("00000001-07.wav")),
        extraction(QStringLiteral("00000002.WAV"), 2, QStringLiteral("00000002-03.wav")),
        extraction(QStringLiteral("00000002.WAV"), 6, QStringLiteral("00000002-07.wav")),
        concatenation(QStringLiteral("TRACK-03.wav")),
        concatenation(QStringLiteral("TRACK-07.wav"))};
    QCOMPARE(calls, expected_calls);

    // The quote of the directory is written '\'' inside the quoted path.
    const QString quoted = m_root->path() + QStringLiteral("/it'\\''s out/");
    // Each list names one track's pieces in card file order, one file line each, ending in a
    // newline.
    const QStringList expected_lists = {
        QStringLiteral("file '") + quoted + QStringLiteral("00000001-03.wav'\nfile '") + quoted +
            QStringLiteral("00000002-03.wav'\n"),
        QStringLiteral("file '") + quoted + QStringLiteral("00000001-07.wav'\nfile '") + quoted +
            QStringLiteral("00000002-07.wav'\n")};
    QCOMPARE(recorded_lists(), expected_lists);

    // Only the renamed tracks remain: pieces, TRACK files and the list file are gone after
    // clean-up.
    QCOMPARE(entries(out), (QStringList{QStringLiteral("Gtr.wav"), QStringLiteral("Keys.wav")}));
}

void ConversionCommandsTest::extraction_progress_over_twenty_four_files()
{
    QStringList wav_files;
    // Names 00000001.WAV to 00000024.WAV, eight digits with leading zeros.
    for (int index = 1; index <= 24; ++index)
        wav_files.append(QStringLiteral("%1.WAV").arg(index, 8, 10, QLatin1Char('0')));
    const QString card = make_card(wav_files);
    const QString out = m_root->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));

    ConversionThread thread(card, out, track_names({QStringLiteral("A"), QStringLiteral("B")}),
                            recording_converter());
    // One step per extraction and one per named track: 24 × 2 + 2 = 50.
    QCOMPARE(thread.total_work(), 50);
    const QStringList events = run_to_end(thread);

    // The quotient first, then the product with 100, truncated: the 29th
    // value is 57 (0.58 x 100 = 57.99999999999999), not 58.
    const QList<int> values = {2,  4,  6,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32,
                               34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 57, 60, 62, 64,
                               66, 68, 70, 72, 74, 76, 78, 80, 82, 84, 86, 88, 90, 92, 94, 96};
    QStringList expected;
    int at = 0;
    // One progress and output pair per extraction, file by file and, within a file, track by
    // track.
    for (const QString &wav_file : std::as_const(wav_files)) {
        for (int track = 1; track <= 2; ++track) {
            expected << progress(values.at(at++))
                     << output(QStringLiteral("Processed %1 track %2").arg(wav_file).arg(track));
        }
    }
    // 48 extractions give 96 events; the next pair is the first join, at 90 + 10 × 1/2 = 95.
    COMPARE_EVENTS(events.mid(0, 96), expected);
    QCOMPARE(events.mid(96, 2),
             (QStringList{progress(95), output(QStringLiteral("Concatenated track 1"))}));
    QCOMPARE(events.last(), output(QStringLiteral("Conversion complete!")));
    const QStringList lists = recorded_lists();
    QCOMPARE(lists.size(), 2);
    // One line per card file: track 1's list has 24 entries.
    QCOMPARE(lists.first().count(QLatin1Char('\n')), 24);
}

void ConversionCommandsTest::join_and_rename_progress_of_thirty_two_tracks()
{
    const QString card = make_card({QStringLiteral("00000001.WAV")});
    const QString out = m_root->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    QStringList names;
    // 01-Track to 32-Track are already in sorted order, so they compare directly with the sorted
    // directory listing.
    for (int number = 1; number <= 32; ++number)
        names.append(QStringLiteral("%1-Track").arg(number, 2, 10, QLatin1Char('0')));

    ConversionThread thread(card, out, names, recording_converter());
    const QStringList events = run_to_end(thread);
    // 32 extractions, 32 joins and 32 renames, each a progress and an output event, plus the four
    // events of clean-up and completion.
    QCOMPARE(events.size(), 32 * 2 * 3 + 4);

    // These fit 90 + 10 × k / 32 with the fraction dropped: k = 4 gives 91.25, so 91; k = 19 gives
    // 95.94, so 95.
    const QList<int> joins = {90, 90, 90, 91, 91, 91, 92, 92, 92, 93, 93, 93, 94, 94, 94, 95,
                              95, 95, 95, 96, 96, 96, 97, 97, 97, 98, 98, 98, 99, 99, 99, 100};
    // These fit 100 minus 5 × k / 32 with the fraction of the subtrahend dropped: k = 7 gives
    // 35/32 = 1.09, so 99; k = 32 gives 95.
    const QList<int> renames = {100, 100, 100, 100, 100, 100, 99, 99, 99, 99, 99,
                                99,  98,  98,  98,  98,  98,  98, 98, 97, 97, 97,
                                97,  97,  97,  96,  96,  96,  96, 96, 96, 95};
    QStringList expected;
    for (int at = 0; at < 32; ++at) {
        expected << progress(joins.at(at))
                 << output(QStringLiteral("Concatenated track %1").arg(at + 1));
    }
    for (int at = 0; at < 32; ++at) {
        expected << progress(renames.at(at))
                 << output(QStringLiteral("Renamed TRACK-%1.wav to %1-Track.wav")
                               .arg(at + 1, 2, 10, QLatin1Char('0')));
    }
    // Skips the 64 extraction events and stops before the four closing ones.
    COMPARE_EVENTS(events.mid(64, 128), expected);
    // replaceInStrings changes names in place, turning 01-Track into 01-Track.wav, the expected
    // listing.
    QCOMPARE(entries(out),
             names.replaceInStrings(QStringLiteral("Track"), QStringLiteral("Track.wav")));
}

void ConversionCommandsTest::missing_concatenated_track_ends_the_conversion()
{
    const QString card = make_card({QStringLiteral("00000001.WAV")});
    const QString out = m_root->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    // Track 2's concatenated track, checked after its join, is gone by the
    // time the naming reaches it.
    ConversionThread thread(
        card, out, track_names({QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("A")}),
        recording_converter(QStringLiteral("/TRACK-03.wav"),
                            out + QStringLiteral("/TRACK-02.wav")));
    // With three tracks all named A, track 1 takes A.wav and track 2 the numbered A-02.wav, as the
    // expected error shows.
    const QStringList events = run_to_end(thread);

    // Not skipped: the clean-up would then remove its pieces, the only copy
    // of that track's audio, and the run would claim to be complete.
    const QStringList expected_tail = {
        output(QStringLiteral("Concatenated track 3")), progress(99),
        output(QStringLiteral("Renamed TRACK-01.wav to A.wav")),
        output(QStringLiteral("Error: No such file or directory: '%1/TRACK-02.wav' -> "
                              "'%1/A-02.wav'")
                   .arg(out))};
    // The error is the last event: no clean-up or completion follows a failed rename.
    COMPARE_EVENTS(events.mid(events.size() - expected_tail.size()), expected_tail);
    // The pieces stay because clean-up never ran, and track 3 keeps its TRACK name because naming
    // stopped at track 2.
    QCOMPARE(entries(out),
             (QStringList{QStringLiteral("00000001-01.wav"), QStringLiteral("00000001-02.wav"),
                          QStringLiteral("00000001-03.wav"), QStringLiteral("A.wav"),
                          QStringLiteral("TRACK-03.wav")}));
}

void ConversionCommandsTest::converter_reads_the_null_device()
{
#ifdef Q_OS_LINUX
    const QString card = make_card({QStringLiteral("00000001.WAV")});
    const QString out = m_root->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    // One file and one track: exactly one extraction and one join, so stdin.log gets two lines.
    ConversionThread thread(card, out, track_names({QStringLiteral("A")}), recording_converter());
    const QStringList events = run_to_end(thread);
    QCOMPARE(events.last(), output(QStringLiteral("Conversion complete!")));

    // Both children (extraction and join) read nothing of this process's own
    // input: theirs is the null device.
    QFile log(m_root->filePath(QStringLiteral("stdin.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLocal8Bit(log.readAll()), QStringLiteral("/dev/null\n/dev/null\n"));
#else
    // Other systems have no /proc/<pid>/fd entry to read the standard input's target from.
    QSKIP("reads /proc");
#endif
}

QTEST_GUILESS_MAIN(ConversionCommandsTest)
#include "tst_conversion_commands.moc"
