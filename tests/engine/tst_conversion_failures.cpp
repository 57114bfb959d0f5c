// Failures: each ends the conversion with one "Error: " line (clean-up
// failures with their own line, and the conversion goes on), emits no
// progress after it, and removes nothing.

#include "engine/conversion_thread.h"
#include "engine_fixture.h"
#include "tests/support/card_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <system_error>

using namespace card_fixture;
using namespace engine_fixture;

// Drives ConversionThread into each kind of failure and checks the events it emits, the files left
// in the output directory and, where a run got that far, the audio of what was written. Each test
// gets a fresh temporary root from init, makes card and out beneath it with make_dir, and writes a
// card through the card fixture. It then passes the converter at ffmpeg_path(), a hand-written
// shell script, or wrapped_converter, which runs that converter between two snippets of shell code
// keyed on the output path in $last. Data functions supply the variants; each matching test
// fetches them and fills placeholders such as {out} with paths known only at run time.
class ConversionFailuresTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void checks_before_any_extraction_data();
    void checks_before_any_extraction();
    void converter_that_cannot_start_data();
    void converter_that_cannot_start();
    void failing_converter_data();
    void failing_converter();
    void chatty_converter_with_undecodable_output_succeeds();
    void track_beyond_the_channel_count_data();
    void track_beyond_the_channel_count();
    void converter_output_is_checked_data();
    void converter_output_is_checked();
    void planted_entries_are_never_written_through_data();
    void planted_entries_are_never_written_through();
    void card_file_named_like_a_concatenated_track();
    void hard_link_at_the_new_name();
    void join_fails_on_the_second_of_three_tracks();
    void list_file_cannot_be_written();
    void temporary_file_that_cannot_be_removed();

private:
    // Every fixture path lies under the per-test root, so the fixtures touch nothing outside it.
    QString path(const QString &name) const { return m_root->filePath(name); }
    // Creates name and its parents under the root and returns its path; qFatal stops the whole
    // test run on failure.
    QString make_dir(const QString &name) const;
    // A stand-in that runs the shipped converter after `before` and then `after`
    // (shell code; "$last" is the output path).
    QString wrapped_converter(const QString &before, const QString &after = QString()) const;

    // Recreated in init for each test function, so each starts with an empty root.
    QScopedPointer<QTemporaryDir> m_root;
};

void ConversionFailuresTest::init()
{
    m_root.reset(new QTemporaryDir);
    QVERIFY(m_root->isValid());
}

QString ConversionFailuresTest::make_dir(const QString &name) const
{
    if (!QDir().mkpath(path(name)))
        qFatal("cannot make %s", qPrintable(name));
    return path(name);
}

QString ConversionFailuresTest::wrapped_converter(const QString &before, const QString &after) const
{
    const QString script = path(QStringLiteral("converter"));
    // The converter's exit status is saved before after runs and returned at the end, so after can
    // change files but not the outcome; before can still end the script early with an exit of its
    // own.
    write_script(script, QStringLiteral("for last; do :; done\n") + before + QStringLiteral("\n") +
                             sh_quote(ffmpeg_path()) + QStringLiteral(" \"$@\"\nstatus=$?\n") +
                             after + QStringLiteral("\nexit $status\n"));
    return script;
}

void ConversionFailuresTest::checks_before_any_extraction_data()
{
    QTest::addColumn<bool>("with_wav_files");
    QTest::addColumn<bool>("with_names");
    QTest::addColumn<QString>("text");
    // Shared by two rows: with neither files nor names the missing WAV files are reported, so that
    // check comes before the names.
    const QString no_files = QStringLiteral("Error: No WAV files found in the input directory.");
    QTest::newRow("no SD card file") << false << true << no_files;
    QTest::newRow("no named track")
        << true << false
        << QStringLiteral("Error: No tracks have been named. Please provide track names before "
                          "starting the conversion.");
    QTest::newRow("neither") << false << false << no_files;
}

void ConversionFailuresTest::checks_before_any_extraction()
{
    QFETCH(bool, with_wav_files);
    QFETCH(bool, with_names);
    QFETCH(QString, text);
    const QString card = make_dir(QStringLiteral("card"));
    const QString out = make_dir(QStringLiteral("out"));
    // Lower case: no SD card file.
    QVERIFY(write_file(card + QStringLiteral("/take.wav")));
    if (with_wav_files)
        QVERIFY(write_file(card + QStringLiteral("/00000001.WAV")));
    // A file already in the output directory, which must be its only entry afterwards.
    QVERIFY(write_file(out + QStringLiteral("/keep.txt")));
    const QStringList card_before = entries(card);
    const QString marker = path(QStringLiteral("converter-ran"));
    const QString converter = path(QStringLiteral("converter"));
    // The script only creates the marker, so the marker's existence afterwards would show the
    // converter ran.
    write_script(converter, QStringLiteral(": > ") + sh_quote(marker) + QLatin1Char('\n'));

    // Without names, the one name given is a space and a tab, which the expected message counts as
    // no name at all.
    ConversionThread thread(card, out,
                            track_names(with_names ? QStringList{QStringLiteral("Kick")}
                                                   : QStringList{QStringLiteral(" \t")}),
                            converter);
    // The whole event list is the one error: no progress precedes it.
    COMPARE_EVENTS(run_to_end(thread), QStringList{output(text)});
    QVERIFY(!QFile::exists(marker));
    // The card listing, lower-case take.wav included, is unchanged.
    QCOMPARE(entries(card), card_before);
    QCOMPARE(entries(out), QStringList{QStringLiteral("keep.txt")});
}

void ConversionFailuresTest::converter_that_cannot_start_data()
{
    QTest::addColumn<QString>("converter_name");
    QTest::addColumn<int>("error_number");
    // The parent directory does not exist, so starting the program fails with ENOENT.
    QTest::newRow("naming no file") << QStringLiteral("no such dir/ffmpeg") << ENOENT;
    // plain-file is a file the test writes, not a script, and starting it fails with EACCES.
    QTest::newRow("not executable") << QStringLiteral("plain-file") << EACCES;
    // The card directory named as the program: executing a directory fails with EACCES too.
    QTest::newRow("a directory") << QStringLiteral("card") << EACCES;
}

void ConversionFailuresTest::converter_that_cannot_start()
{
    QFETCH(QString, converter_name);
    QFETCH(int, error_number);
    const QString card = make_dir(QStringLiteral("card"));
    const QString out = make_dir(QStringLiteral("out"));
    // Eight channels and one card file of 480 frames; two tracks are named, yet only one event
    // results.
    SdCard sd_card{8, {480}};
    QVERIFY(write_card(card, sd_card));
    QVERIFY(write_file(path(QStringLiteral("plain-file"))));
    const QString converter = path(converter_name);

    ConversionThread thread(
        card, out, track_names({QStringLiteral("Kick"), QStringLiteral("Snare")}), converter);
    // The operating system's reason, and the program's path.
    const QString reason = QString::fromStdString(std::generic_category().message(error_number));
    const QStringList events = run_to_end(thread);
    // The first start failure ends the run before any progress is emitted.
    QCOMPARE(events.size(), 1);
    // The same text whatever words the toolkit's version has for the failure.
    QCOMPARE(events.first(), output(QStringLiteral("Error: ") + reason + QStringLiteral(": '") +
                                    converter + QLatin1Char('\'')));
    QCOMPARE(entries(out), QStringList());
    // processed_work stays 0: no step of the work was counted.
    QCOMPARE(thread.processed_work(), 0);
}

void ConversionFailuresTest::failing_converter_data()
{
    // Each script replaces the converter outright, and text is the whole error line after the
    // prefix.
    QTest::addColumn<QString>("script");
    // Standard output never reaches the message: the first row prints to both streams and only the
    // standard error lines appear.
    QTest::addColumn<QString>("text");
    // Standard error is trimmed, and every CR LF pair and lone CR becomes LF.
    QTest::newRow("non-zero exit status")
        << QStringLiteral("printf 'progress on stdout\\n'\n"
                          "printf ' \\r\\nfirst line\\r\\nsecond line\\rthird line \\n\\n' >&2\n"
                          "exit 3\n")
        << QStringLiteral("Error: Error processing 00000001.WAV: first line\nsecond line\nthird "
                          "line");
    // Bytes invalid in the locale's encoding become replacement characters.
    QTest::newRow("undecodable standard error")
        << QStringLiteral("printf 'bad \\377 byte\\n' >&2\nexit 1\n")
        << QStringLiteral("Error: Error processing 00000001.WAV: bad ") + QChar(0xFFFD) +
               QStringLiteral(" byte");
    // The script kills itself with SIGKILL; what it wrote to standard error before that is still
    // the reason.
    QTest::newRow("ended by a signal")
        << QStringLiteral("printf 'going down\\n' >&2\nkill -KILL $$\n")
        << QStringLiteral("Error: Error processing 00000001.WAV: going down");
    // Without a word on standard error, the reason is how it ended.
    QTest::newRow("ended by a signal without a word")
        << QStringLiteral("printf ' \\n' >&2\nkill -KILL $$\n")
        << QStringLiteral("Error: Error processing 00000001.WAV: the converter crashed");
    // Standard error stays empty, so the exit code, here 3, appears in the message instead.
    QTest::newRow("non-zero exit status without a word")
        << QStringLiteral("exit 3\n")
        << QStringLiteral("Error: Error processing 00000001.WAV: the converter exited with code 3");
}

void ConversionFailuresTest::failing_converter()
{
    QFETCH(QString, script);
    QFETCH(QString, text);
    const QString card = make_dir(QStringLiteral("card"));
    const QString out = make_dir(QStringLiteral("out"));
    // Two card files of 480 frames and two named tracks: four extractions would follow if the
    // first succeeded.
    QVERIFY(write_card(card, SdCard{8, {480, 480}}));
    const QString converter = path(QStringLiteral("converter"));
    write_script(converter, script);

    ConversionThread thread(
        card, out, track_names({QStringLiteral("Kick"), QStringLiteral("Snare")}), converter);
    // The first failure ends the conversion: no later file or track is tried.
    COMPARE_EVENTS(run_to_end(thread), QStringList{output(text)});
    // No step completed, so none was counted.
    QCOMPARE(thread.processed_work(), 0);
}

void ConversionFailuresTest::chatty_converter_with_undecodable_output_succeeds()
{
    const QString card = make_dir(QStringLiteral("card"));
    const QString out = make_dir(QStringLiteral("out"));
    // Eight channels, one card file of 960 frames.
    const SdCard sd_card{8, {960}};
    QVERIFY(write_card(card, sd_card));
    // Far more than a pipe holds on both channels, with bytes that are not
    // UTF-8 (a tag written in Latin-1, say): neither blocks nor fails a run.
    const QString converter = wrapped_converter(
        QStringLiteral("printf 'Title: Caf\\351 \\377\\n' >&2\nprintf '\\377\\376\\n'\n"
                       "head -c 300000 /dev/zero | tr '\\000' o\n"
                       "head -c 300000 /dev/zero | tr '\\000' e >&2\n"));

    // One file and one named track make two steps, so the extraction reports 50, the join 100 and
    // the rename 95.
    ConversionThread thread(card, out, track_names({QStringLiteral("Kick")}), converter);
    const QStringList expected =
        QStringList{progress(50),  output(QStringLiteral("Processed 00000001.WAV track 1")),
                    progress(100), output(QStringLiteral("Concatenated track 1")),
                    progress(95),  output(QStringLiteral("Renamed TRACK-01.wav to Kick.wav"))} +
        clean_up_and_complete();
    COMPARE_EVENTS(run_to_end(thread), expected);
    QCOMPARE(entries(out), QStringList{QStringLiteral("Kick.wav")});
    // An empty result means Kick.wav holds the card's first track whole; the noise on both streams
    // did not reach the audio.
    QCOMPARE(check_track(out + QStringLiteral("/Kick.wav"), sd_card, 0), QString());
}

void ConversionFailuresTest::track_beyond_the_channel_count_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("chunks_before_format"); // small chunks before "fmt "
    QTest::addColumn<QString>("text");
    // Tracks 1 and 9 are named; an eight-channel file holds tracks 1 to 8, so track 9 is the first
    // that does not exist.
    QTest::newRow("eight channels")
        << 8 << 0
        << QStringLiteral("Error processing 00000001.WAV: the file has 8 channels, so it holds "
                          "no track 9");
    // One channel gets the singular wording.
    QTest::newRow("one channel")
        << 1 << 0
        << QStringLiteral("Error processing 00000001.WAV: the file has 1 channel, so it holds no "
                          "track 9");
    // However many chunks a recorder puts before the format, it is read.
    QTest::newRow("many chunks before the format")
        << 2 << 300
        << QStringLiteral("Error processing 00000001.WAV: the file has 2 channels, so it holds "
                          "no track 9");
}

void ConversionFailuresTest::track_beyond_the_channel_count()
{
    QFETCH(int, channels);
    QFETCH(int, chunks_before_format);
    QFETCH(QString, text);
    const QString card = make_dir(QStringLiteral("card"));
    const QString out = make_dir(QStringLiteral("out"));
    const SdCard sd_card{channels, {960, 480}};
    QVERIFY(write_card(card, sd_card));
    // Each JUNK chunk is 10 bytes: the four-byte id, a little-endian size of 2 and two data bytes;
    // 300 of them put 3000 bytes before the format chunk.
    if (chunks_before_format > 0) {
        const QString first = card + QLatin1Char('/') + card_file_name(0);
        QFile file(first);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        QByteArray chunks;
        for (int at = 0; at < chunks_before_format; ++at)
            chunks += QByteArray("JUNK") + QByteArray("\x02\0\0\0", 4) + QByteArray("ab");
        // Offset 12 is just after the RIFF id, size and WAVE form type, so the inserted chunks
        // come first in the chunk list.
        bytes.insert(12, chunks);
        // The RIFF size counts everything after its own first eight bytes, so it grows by exactly
        // the inserted length.
        const quint32 riff_size = static_cast<quint32>(bytes.size() - 8);
        qToLittleEndian(riff_size, bytes.data() + 4);
        QVERIFY(write_file(first, bytes));
    }
    QStringList names = track_names({QStringLiteral("Kick")});
    // Index 8 names track 9, next to track 1 from track_names.
    names[8] = QStringLiteral("Nine");

    // The converter would write silence for the missing channel and succeed.
    ConversionThread thread(card, out, names, ffmpeg_path());
    // Two files × two tracks + two tracks = 6 steps, so the one finished extraction reports 16;
    // the check fails at track 9 of the first file, before the second file is reached.
    COMPARE_EVENTS(
        run_to_end(thread),
        (QStringList{progress(16), output(QStringLiteral("Processed 00000001.WAV track 1")),
                     output(QStringLiteral("Error: ") + text)}));
    // What was written stays.
    QCOMPARE(entries(out), QStringList{QStringLiteral("00000001-01.wav")});
    // The piece matches track 1 of a one-file card of 960 frames.
    QCOMPARE(check_track(out + QStringLiteral("/00000001-01.wav"), SdCard{channels, {960}}, 0),
             QString());
}

void ConversionFailuresTest::converter_output_is_checked_data()
{
    // The stand-in runs the shipped converter (silenced) and then does
    // `after` to the output it names "$last", or does `before` instead of
    // running it; either way it exits 0. Texts: {out} is the output
    // directory, {size} the damaged file's length.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("damaged"); // the file the text is about
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("remaining");
    QTest::addColumn<QString>("card_codec"); // the card's samples; empty for 32-bit PCM

    // Pieces in extraction order: file 1 tracks 1 and 2, then file 2 track 1, the third
    // extraction, the one the piece rows act on.
    const QStringList three_pieces = {QStringLiteral("00000001-01.wav"),
                                      QStringLiteral("00000001-02.wav"),
                                      QStringLiteral("00000002-01.wav")};
    // Everything left after both joins, sorted as the listing is.
    const QStringList joined_twice = {
        QStringLiteral("00000001-01.wav"),   QStringLiteral("00000001-02.wav"),
        QStringLiteral("00000002-01.wav"),   QStringLiteral("00000002-02.wav"),
        QStringLiteral("TRACK-01.wav"),      QStringLiteral("TRACK-02.wav"),
        QStringLiteral("temp_file_list.txt")};
    // Patterns on the output path pick one run: the third extraction or the second join.
    const QString on_piece = QStringLiteral("case \"$last\" in */00000002-01.wav) ");
    // The second join's list names two pieces, 960 frames from file 1 and 480 from file 2: 1440 ×
    // 4 = 5760 bytes; deleting the list's last line with sed, $6 being the list path, leaves 960 ×
    // 4 = 3840.
    const QString on_join = QStringLiteral("case \"$last\" in */TRACK-02.wav) ");
    // Overwrites the four bytes at offset 4, the RIFF size, with all-ones bytes without shortening
    // the file; dd's own messages are discarded.
    const QString unfinished = QStringLiteral(
        "printf '\\377\\377\\377\\377' | dd of=\"$last\" bs=1 seek=4 conv=notrunc 2>/dev/null");

    // Exiting 0 before the converter runs leaves no file, so only the first two pieces exist.
    QTest::newRow("piece not written")
        << on_piece + QStringLiteral("exit 0;; esac") << QString()
        << QStringLiteral("00000002-01.wav")
        << QStringLiteral("Error processing 00000002.WAV: the converter reported success but "
                          "wrote no file '{out}/00000002-01.wav'")
        << three_pieces.mid(0, 2) << QString();
    // A full disk while the trailer is written: the converter says so, but
    // exits 0, and the header keeps the sizes it was started with.
    QTest::newRow("piece left unfinished")
        << QString()
        << on_piece + unfinished +
               QStringLiteral("; echo 'Error writing trailer: No space left on device' >&2;; esac")
        << QStringLiteral("00000002-01.wav")
        << QStringLiteral("Error processing 00000002.WAV: '{out}/00000002-01.wav' was left "
                          "unfinished: its header still holds the placeholder sizes of a file "
                          "being written\nError writing trailer: No space left on device")
        << three_pieces << QString();
    // truncate -s -1000 cuts 1000 bytes from the end, so the header claims 1000 bytes more than
    // the file holds.
    QTest::newRow("piece cut short")
        << QString() << on_piece + QStringLiteral("truncate -s -1000 \"$last\";; esac")
        << QStringLiteral("00000002-01.wav")
        << QStringLiteral("Error processing 00000002.WAV: '{out}/00000002-01.wav' is {size} "
                          "bytes long, but its header gives {size+1000}")
        << three_pieces << QString();
    // A whole, well-formed file that ends early ("q" typed at the converter
    // does that): 480 frames of one 32-bit channel are 1920 bytes.
    // Every format whose frames are one block each is checked so: 480
    // frames of the card file make 1920 bytes of one 32-bit channel.
    const QString cut_short = on_piece + QStringLiteral("exec ") + sh_quote(ffmpeg_path()) +
                              QStringLiteral(" -t 0.005 \"$@\" 2>/dev/null;; esac");
    // -t 0.005 keeps 5 ms: 240 frames at 48000 Hz, 960 bytes of one 32-bit channel, against the
    // 480 frames of card file 2.
    const QString part_of_track =
        QStringLiteral("Error processing 00000002.WAV: '{out}/00000002-01.wav' holds 960 bytes of "
                       "audio, expected 1920 (the whole of track 1)");
    QTest::newRow("piece holding part of its track")
        << cut_short << QString() << QStringLiteral("00000002-01.wav") << part_of_track
        << three_pieces << QString();
    // The extraction writes pcm_s32le whatever the card holds, so the expected byte counts do not
    // change with the card's format.
    QTest::newRow("piece holding part of its track, float card")
        << cut_short << QString() << QStringLiteral("00000002-01.wav") << part_of_track
        << three_pieces << QStringLiteral("pcm_f32le");
    QTest::newRow("piece holding part of its track, A-law card")
        << cut_short << QString() << QStringLiteral("00000002-01.wav") << part_of_track
        << three_pieces << QStringLiteral("pcm_alaw");
    QTest::newRow("piece holding part of its track, mu-law card")
        << cut_short << QString() << QStringLiteral("00000002-01.wav") << part_of_track
        << three_pieces << QStringLiteral("pcm_mulaw");
    // The join of track 2 writes nothing; its list file stays beside the four pieces and
    // TRACK-01.wav.
    QTest::newRow("join not written")
        << on_join + QStringLiteral("exit 0;; esac") << QString() << QStringLiteral("TRACK-02.wav")
        << QStringLiteral("Error concatenating track 2: the converter reported success but wrote "
                          "no file '{out}/TRACK-02.wav'")
        << joined_twice.mid(0, 5) + QStringList{QStringLiteral("temp_file_list.txt")} << QString();
    // The same damage as for the piece, now to track 2's join; both joins' files and the list
    // stay.
    QTest::newRow("join left unfinished")
        << QString() << on_join + unfinished + QStringLiteral(";; esac")
        << QStringLiteral("TRACK-02.wav")
        << QStringLiteral("Error concatenating track 2: '{out}/TRACK-02.wav' was left unfinished: "
                          "its header still holds the placeholder sizes of a file being written")
        << joined_twice << QString();
    QTest::newRow("join cut short")
        << QString() << on_join + QStringLiteral("truncate -s -1000 \"$last\";; esac")
        << QStringLiteral("TRACK-02.wav")
        << QStringLiteral("Error concatenating track 2: '{out}/TRACK-02.wav' is {size} bytes "
                          "long, but its header gives {size+1000}")
        << joined_twice << QString();
    // The join leaves out the last piece: a sound file, but short of 480
    // frames of the second SD card file.
    QTest::newRow("join missing a piece")
        << on_join + QStringLiteral("sed -i '$d' \"$6\";; esac") << QString()
        << QStringLiteral("TRACK-02.wav")
        << QStringLiteral("Error concatenating track 2: '{out}/TRACK-02.wav' holds 3840 bytes of "
                          "audio, expected 5760 (its 2 pieces together)")
        << joined_twice << QString();
}

void ConversionFailuresTest::converter_output_is_checked()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, damaged);
    QFETCH(QString, text);
    QFETCH(QStringList, remaining);
    QFETCH(QString, card_codec);
    const QString card = make_dir(QStringLiteral("card"));
    const QString out = make_dir(QStringLiteral("out"));
    // Card file 1 has 960 frames and file 2 has 480; tracks A and B are extracted from both.
    QVERIFY(write_card(card, SdCard{8, {960, 480}}));
    // Each file is re-encoded into a .new file, which then replaces the original under the same
    // name.
    if (!card_codec.isEmpty()) {
        // The same card, its samples stored in another format.
        for (const QString &name : entries(card)) {
            const QString file = card + QLatin1Char('/') + name;
            QVERIFY(run_ffmpeg({QStringLiteral("-i"), file, QStringLiteral("-c:a"), card_codec,
                                QStringLiteral("-f"), QStringLiteral("wav"),
                                file + QStringLiteral(".new")}));
            QVERIFY(QFile::remove(file) && QFile::rename(file + QStringLiteral(".new"), file));
        }
    }
    const QString converter = path(QStringLiteral("converter"));
    // Unlike wrapped_converter, this script silences the converter, exits with its status if it
    // fails and otherwise exits 0 whatever after did.
    write_script(converter, QStringLiteral("for last; do :; done\n") + before +
                                QStringLiteral("\n") + sh_quote(ffmpeg_path()) +
                                QStringLiteral(" \"$@\" 2>/dev/null || exit\n") + after +
                                QStringLiteral("\nexit 0\n"));

    ConversionThread thread(card, out, track_names({QStringLiteral("A"), QStringLiteral("B")}),
                            converter);
    const QStringList events = run_to_end(thread);

    // Measured after the run, since the damaged file's length is only known then.
    const qint64 size = QFileInfo(out + QLatin1Char('/') + damaged).size();
    text.replace(QStringLiteral("{out}"), out)
        .replace(QStringLiteral("{size+1000}"), QString::number(size + 1000))
        .replace(QStringLiteral("{size}"), QString::number(size));
    // Only the last event is compared; what precedes it varies by row.
    QCOMPARE(events.last(), output(QStringLiteral("Error: ") + text));
    // Progress never reaches 100 and completion is never announced.
    QVERIFY(!events.contains(progress(100)));
    QVERIFY(!events.contains(output(QStringLiteral("Conversion complete!"))));
    // Nothing is named or removed.
    QCOMPARE(entries(out), remaining);
}

void ConversionFailuresTest::planted_entries_are_never_written_through_data()
{
    // An entry put in the output directory before the conversion, pointing
    // out of it; the text of the error that ends the conversion.
    QTest::addColumn<QString>("planted");
    QTest::addColumn<bool>("target_exists");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("extractions"); // made before the error

    // The list file is written before the first join, so its error carries no track prefix and all
    // four pieces exist.
    QTest::newRow("link at the list file")
        << QStringLiteral("temp_file_list.txt") << true
        << QStringLiteral("File exists: '{out}/temp_file_list.txt'") << 4;
    QTest::newRow("dangling link at the list file")
        << QStringLiteral("temp_file_list.txt") << false
        << QStringLiteral("File exists: '{out}/temp_file_list.txt'") << 4;
    // TRACK-02.wav is met only after track 1's join succeeded, which adds that join's two events.
    QTest::newRow("dangling link at a concatenated track")
        << QStringLiteral("TRACK-02.wav") << false
        << QStringLiteral("Error concatenating track 2: File exists: '{out}/TRACK-02.wav'") << 4;
    QTest::newRow("link at a concatenated track")
        << QStringLiteral("TRACK-01.wav") << true
        << QStringLiteral("Error concatenating track 1: File exists: '{out}/TRACK-01.wav'") << 4;
    // 00000002-01.wav is the third extraction, so two pieces exist when it is refused.
    QTest::newRow("dangling link at a piece")
        << QStringLiteral("00000002-01.wav") << false
        << QStringLiteral("Error processing 00000002.WAV: File exists: '{out}/00000002-01.wav'")
        << 2;
}

void ConversionFailuresTest::planted_entries_are_never_written_through()
{
    QFETCH(QString, planted);
    QFETCH(bool, target_exists);
    QFETCH(QString, text);
    QFETCH(int, extractions);
    const QString card = make_dir(QStringLiteral("card"));
    const QString out = make_dir(QStringLiteral("out"));
    const SdCard sd_card{8, {960, 480}};
    QVERIFY(write_card(card, sd_card));
    // The target lies in the root, outside out, so any write through the link would show up beside
    // card and out.
    const QString target = path(QStringLiteral("elsewhere.wav"));
    const QByteArray kept("someone else's file");
    if (target_exists)
        QVERIFY(write_file(target, kept));
    // A symbolic link; when target_exists is false it dangles, and a write through it would create
    // the target.
    QVERIFY(QFile::link(target, out + QLatin1Char('/') + planted));

    ConversionThread thread(card, out, track_names({QStringLiteral("A"), QStringLiteral("B")}),
                            ffmpeg_path());
    const QStringList events = run_to_end(thread);
    // Two events per extraction plus the error, with two more when TRACK-02.wav is planted, for
    // track 1's successful join.
    QCOMPARE(events.size(), extractions * 2 + (planted == QLatin1String("TRACK-02.wav") ? 3 : 1));
    QCOMPARE(events.last(), output(QStringLiteral("Error: ") +
                                   QString(text).replace(QStringLiteral("{out}"), out)));

    // The link and its target are as they were; nothing was written outside.
    QCOMPARE(QFileInfo(out + QLatin1Char('/') + planted).symLinkTarget(), target);
    if (target_exists) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), kept);
    } else {
        // A dangling link must still dangle: the target was never created.
        QVERIFY(!QFileInfo::exists(target));
    }
    QStringList beside = {QStringLiteral("card"), QStringLiteral("out")};
    if (target_exists)
        beside.append(QStringLiteral("elsewhere.wav"));
    beside.sort();
    // Nothing new appeared in the root.
    QCOMPARE(entries(m_root->path()), beside);
    // Every piece made so far stays.
    const QStringList pieces = {
        QStringLiteral("00000001-01.wav"), QStringLiteral("00000001-02.wav"),
        QStringLiteral("00000002-01.wav"), QStringLiteral("00000002-02.wav")};
    // Pieces made before the error remain regular files.
    for (const QString &piece : pieces.mid(0, extractions))
        QVERIFY2(QFileInfo(out + QLatin1Char('/') + piece).isFile(), qPrintable(piece));
}

void ConversionFailuresTest::card_file_named_like_a_concatenated_track()
{
    // The pieces of a card file named TRACK.WAV are named like the
    // concatenated tracks: the join must not meet one as its output.
    const QString card = make_dir(QStringLiteral("card"));
    const QString out = make_dir(QStringLiteral("out"));
    QVERIFY(write_card_file(card + QStringLiteral("/00000001.WAV"), 0, 8, 480));
    // TRACK.WAV's piece for track 1 is TRACK-01.wav, the very name the join of track 1 writes.
    QVERIFY(write_card_file(card + QStringLiteral("/TRACK.WAV"), 1, 8, 480));

    ConversionThread thread(card, out, track_names({QStringLiteral("Kick")}), ffmpeg_path());
    const QStringList events = run_to_end(thread);
    // The join refuses the existing name instead of writing over it.
    QCOMPARE(events.last(), output(QStringLiteral("Error: Error concatenating track 1: File "
                                                  "exists: '") +
                                   out + QStringLiteral("/TRACK-01.wav'")));
    QCOMPARE(entries(out),
             (QStringList{QStringLiteral("00000001-01.wav"), QStringLiteral("TRACK-01.wav")}));
    // The existing TRACK-01.wav still checks as the second card file's 480 frames, so the refused
    // join did not overwrite it.
    QCOMPARE(check_track(out + QStringLiteral("/TRACK-01.wav"), SdCard{8, {0, 480}}, 0), QString());
}

void ConversionFailuresTest::hard_link_at_the_new_name()
{
    // Once track 1 is joined, a second name for the same file appears where
    // the track file is to go: another entry, not the track itself.
    const QString card = make_dir(QStringLiteral("card"));
    const QString out = make_dir(QStringLiteral("out"));
    const SdCard sd_card{8, {960, 480}};
    QVERIFY(write_card(card, sd_card));
    // After the join of track 1 returns, ln gives TRACK-01.wav a second name, Kick.wav, in the
    // same directory.
    const QString converter = wrapped_converter(
        QString(), QStringLiteral("case \"$last\" in */TRACK-01.wav) ln \"$last\" ") +
                       sh_quote(out + QStringLiteral("/Kick.wav")) + QStringLiteral(";; esac"));

    ConversionThread thread(
        card, out, track_names({QStringLiteral("Kick"), QStringLiteral("Snare")}), converter);
    const QStringList events = run_to_end(thread);
    // The rename to Kick.wav is refused even though both names are the same file.
    QCOMPARE(events.last(),
             output(QStringLiteral("Error: File exists: '") + out +
                    QStringLiteral("/TRACK-01.wav' -> '") + out + QStringLiteral("/Kick.wav'")));
    // Naming stopped at the first rename: pieces, both joined tracks and the extra link all stay.
    QCOMPARE(entries(out),
             (QStringList{QStringLiteral("00000001-01.wav"), QStringLiteral("00000001-02.wav"),
                          QStringLiteral("00000002-01.wav"), QStringLiteral("00000002-02.wav"),
                          QStringLiteral("Kick.wav"), QStringLiteral("TRACK-01.wav"),
                          QStringLiteral("TRACK-02.wav")}));
    QCOMPARE(check_track(out + QStringLiteral("/TRACK-01.wav"), sd_card, 0), QString());
    // Track 2 was joined in full before naming began.
    QCOMPARE(check_track(out + QStringLiteral("/TRACK-02.wav"), sd_card, 1), QString());
}

void ConversionFailuresTest::join_fails_on_the_second_of_three_tracks()
{
    const QString card = make_dir(QStringLiteral("card"));
    const QString out = make_dir(QStringLiteral("out"));
    // Eight channels, two card files of 480 and 720 frames, and three named tracks.
    const SdCard sd_card{8, {480, 720}};
    QVERIFY(write_card(card, sd_card));
    // before exits 1 with a message, so the converter never runs for the join of track 2.
    const QString converter = wrapped_converter(
        QStringLiteral("case \"$last\" in */TRACK-02.wav) printf 'Input\\r\\n  is broken \\n' >&2; "
                       "exit 1;; esac"));

    ConversionThread thread(
        card, out, track_names({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}),
        converter);
    const QStringList events = run_to_end(thread);
    // Six extractions (two files × three tracks) at two events each, then track 1's join pair and
    // the error.
    QCOMPARE(events.size(), 2 * 6 + 3);
    // 93 is 90 + 10 × 1/3 with the fraction dropped; the message keeps the inner two spaces, turns
    // CR LF into LF and loses the trailing space and newline.
    COMPARE_EVENTS(events.mid(12),
                   (QStringList{progress(93), output(QStringLiteral("Concatenated track 1")),
                                output(QStringLiteral("Error: Error concatenating track 2: "
                                                      "Input\n  is broken"))}));

    // No naming, no clean-up: the pieces, the first join and the list of the
    // failed join stay.
    QCOMPARE(entries(out),
             (QStringList{QStringLiteral("00000001-01.wav"), QStringLiteral("00000001-02.wav"),
                          QStringLiteral("00000001-03.wav"), QStringLiteral("00000002-01.wav"),
                          QStringLiteral("00000002-02.wav"), QStringLiteral("00000002-03.wav"),
                          QStringLiteral("TRACK-01.wav"), QStringLiteral("temp_file_list.txt")}));
    // Track 1's joined file is whole.
    QCOMPARE(check_track(out + QStringLiteral("/TRACK-01.wav"), sd_card, 0), QString());
    QFile list(out + QStringLiteral("/temp_file_list.txt"));
    QVERIFY(list.open(QIODevice::ReadOnly));
    // The list is left as written for track 2: its two pieces in card file order.
    QCOMPARE(QString::fromUtf8(list.readAll()), QStringLiteral("file '") + out +
                                                    QStringLiteral("/00000001-02.wav'\nfile '") +
                                                    out + QStringLiteral("/00000002-02.wav'\n"));
}

void ConversionFailuresTest::list_file_cannot_be_written()
{
    const QString card = make_dir(QStringLiteral("card"));
    const QString out = make_dir(QStringLiteral("out"));
    QVERIFY(write_card(card, SdCard{8, {480}}));
    // A non-empty directory sits where the list file goes, so writing the list fails.
    const QString list_path = make_dir(QStringLiteral("out/temp_file_list.txt"));
    QVERIFY(write_file(list_path + QStringLiteral("/inside")));

    ConversionThread thread(card, out, track_names({QStringLiteral("Kick")}), ffmpeg_path());
    const QStringList events = run_to_end(thread);
    // One extraction's two events, then the error.
    QCOMPARE(events.size(), 3);
    // The reason text varies by system, so only the prefix and the quoted path are checked.
    QVERIFY2(events.at(2).startsWith(output(QStringLiteral("Error: "))) &&
                 events.at(2).endsWith(QStringLiteral(": '") + list_path + QLatin1Char('\'')),
             qPrintable(events.at(2)));
    QCOMPARE(entries(out), (QStringList{QStringLiteral("00000001-01.wav"),
                                        QStringLiteral("temp_file_list.txt")}));
    // The directory and its content are untouched.
    QCOMPARE(entries(list_path), QStringList{QStringLiteral("inside")});
}

void ConversionFailuresTest::temporary_file_that_cannot_be_removed()
{
    const QString card = make_dir(QStringLiteral("card"));
    const QString out = make_dir(QStringLiteral("out"));
    const SdCard sd_card{8, {480, 720}};
    QVERIFY(write_card(card, sd_card));
    // Once the last join is done, a non-empty directory takes the place of
    // one piece.
    const QString piece = out + QStringLiteral("/00000001-01.wav");
    // after runs once the join of track 2 has finished; track 1's join has already read the
    // replaced piece, so both tracks are unaffected.
    const QString converter = wrapped_converter(
        QString(), QStringLiteral("case \"$last\" in */TRACK-02.wav) rm ") + sh_quote(piece) +
                       QStringLiteral(" && mkdir ") + sh_quote(piece) + QStringLiteral(" && : > ") +
                       sh_quote(piece + QStringLiteral("/inside")) + QStringLiteral(";; esac"));

    ConversionThread thread(card, out, track_names({QStringLiteral("A"), QStringLiteral("B")}),
                            converter);
    const QStringList events = run_to_end(thread);
    // The expected reason is the system's own text for ENOTEMPTY, the error of removing a
    // non-empty directory.
    const QString reason = QString::fromStdString(std::generic_category().message(ENOTEMPTY));
    const QStringList expected_tail = {output(QStringLiteral("Renamed TRACK-02.wav to B.wav")),
                                       output(QStringLiteral("Cleaning up temporary files...")),
                                       output(QStringLiteral("Error removing temporary file: ") +
                                              reason + QStringLiteral(": '") + piece +
                                              QLatin1Char('\'')),
                                       output(QStringLiteral("Deleted temporary files")),
                                       progress(100),
                                       output(QStringLiteral("Conversion complete!"))};
    // The clean-up failure gets its own line, and the run still reaches 100 and completion.
    COMPARE_EVENTS(events.mid(events.size() - expected_tail.size()), expected_tail);

    // The other pieces are gone; the tracks are whole.
    QCOMPARE(entries(out), (QStringList{QStringLiteral("00000001-01.wav"), QStringLiteral("A.wav"),
                                        QStringLiteral("B.wav")}));
    // The directory and its file stay in place.
    QCOMPARE(entries(piece), QStringList{QStringLiteral("inside")});
    QCOMPARE(check_track(out + QStringLiteral("/A.wav"), sd_card, 0), QString());
    QCOMPARE(check_track(out + QStringLiteral("/B.wav"), sd_card, 1), QString());
}

QTEST_GUILESS_MAIN(ConversionFailuresTest)
#include "tst_conversion_failures.moc"
