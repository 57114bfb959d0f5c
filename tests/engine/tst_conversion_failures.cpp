// Failures: each ends the conversion with one "Error: " line (clean-up
// failures with their own line, and the conversion goes on), emits no
// progress after it, and removes nothing.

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
    void track_beyond_the_channel_count();
    void join_fails_on_the_second_of_three_tracks();
    void list_file_cannot_be_written();
    void temporary_file_that_cannot_be_removed();

private:
    QString path(const QString &name) const { return m_root->filePath(name); }
    QString make_dir(const QString &name) const;
    // A stand-in that runs the shipped converter after `before` and then `after`
    // (shell code; "$last" is the output path).
    QString wrapped_converter(const QString &before, const QString &after = QString()) const;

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
    QVERIFY(write_file(out + QStringLiteral("/keep.txt")));
    const QStringList card_before = entries(card);
    const QString marker = path(QStringLiteral("converter-ran"));
    const QString converter = path(QStringLiteral("converter"));
    write_script(converter, QStringLiteral(": > ") + sh_quote(marker) + QLatin1Char('\n'));

    ConversionThread thread(card, out,
                            track_names(with_names ? QStringList{QStringLiteral("Kick")}
                                                   : QStringList{QStringLiteral(" \t")}),
                            converter);
    COMPARE_EVENTS(run_to_end(thread), QStringList{output(text)});
    QVERIFY(!QFile::exists(marker));
    QCOMPARE(entries(card), card_before);
    QCOMPARE(entries(out), QStringList{QStringLiteral("keep.txt")});
}

void ConversionFailuresTest::converter_that_cannot_start_data()
{
    QTest::addColumn<QString>("converter_name");
    QTest::addColumn<int>("error_number");
    QTest::newRow("naming no file") << QStringLiteral("no such dir/ffmpeg") << ENOENT;
    QTest::newRow("not executable") << QStringLiteral("plain-file") << EACCES;
    QTest::newRow("a directory") << QStringLiteral("card") << EACCES;
}

void ConversionFailuresTest::converter_that_cannot_start()
{
    QFETCH(QString, converter_name);
    QFETCH(int, error_number);
    const QString card = make_dir(QStringLiteral("card"));
    const QString out = make_dir(QStringLiteral("out"));
    SdCard sd_card{8, {480}};
    QVERIFY(write_card(card, sd_card));
    QVERIFY(write_file(path(QStringLiteral("plain-file"))));
    const QString converter = path(converter_name);

    ConversionThread thread(
        card, out, track_names({QStringLiteral("Kick"), QStringLiteral("Snare")}), converter);
    // The operating system's reason, and the program's path.
    const QString reason = QString::fromStdString(std::generic_category().message(error_number));
    const QStringList events = run_to_end(thread);
    QCOMPARE(events.size(), 1);
    QVERIFY2(events.first().startsWith(output(QStringLiteral("Error: "))) &&
                 events.first().contains(reason) &&
                 events.first().endsWith(QStringLiteral(": '") + converter + QLatin1Char('\'')),
             qPrintable(events.first()));
    QCOMPARE(entries(out), QStringList());
    QCOMPARE(thread.processed_work(), 0);
}

void ConversionFailuresTest::failing_converter_data()
{
    QTest::addColumn<QString>("script");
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
    QTest::newRow("ended by a signal")
        << QStringLiteral("printf 'going down\\n' >&2\nkill -KILL $$\n")
        << QStringLiteral("Error: Error processing 00000001.WAV: going down");
}

void ConversionFailuresTest::failing_converter()
{
    QFETCH(QString, script);
    QFETCH(QString, text);
    const QString card = make_dir(QStringLiteral("card"));
    const QString out = make_dir(QStringLiteral("out"));
    QVERIFY(write_card(card, SdCard{8, {480, 480}}));
    const QString converter = path(QStringLiteral("converter"));
    write_script(converter, script);

    ConversionThread thread(
        card, out, track_names({QStringLiteral("Kick"), QStringLiteral("Snare")}), converter);
    // The first failure ends the conversion: no later file or track is tried.
    COMPARE_EVENTS(run_to_end(thread), QStringList{output(text)});
    QCOMPARE(thread.processed_work(), 0);
}

void ConversionFailuresTest::chatty_converter_with_undecodable_output_succeeds()
{
    const QString card = make_dir(QStringLiteral("card"));
    const QString out = make_dir(QStringLiteral("out"));
    const SdCard sd_card{8, {960}};
    QVERIFY(write_card(card, sd_card));
    // Far more than a pipe holds on both channels, with bytes that are not
    // UTF-8 (a tag written in Latin-1, say): neither blocks nor fails a run.
    const QString converter = wrapped_converter(
        QStringLiteral("printf 'Title: Caf\\351 \\377\\n' >&2\nprintf '\\377\\376\\n'\n"
                       "head -c 300000 /dev/zero | tr '\\000' o\n"
                       "head -c 300000 /dev/zero | tr '\\000' e >&2\n"));

    ConversionThread thread(card, out, track_names({QStringLiteral("Kick")}), converter);
    const QStringList expected =
        QStringList{progress(50),  output(QStringLiteral("Processed 00000001.WAV track 1")),
                    progress(100), output(QStringLiteral("Concatenated track 1")),
                    progress(95),  output(QStringLiteral("Renamed TRACK-01.wav to Kick.wav"))} +
        clean_up_and_complete();
    COMPARE_EVENTS(run_to_end(thread), expected);
    QCOMPARE(entries(out), QStringList{QStringLiteral("Kick.wav")});
    QCOMPARE(check_track(out + QStringLiteral("/Kick.wav"), sd_card, 0), QString());
}

void ConversionFailuresTest::track_beyond_the_channel_count()
{
    const QString card = make_dir(QStringLiteral("card"));
    const QString out = make_dir(QStringLiteral("out"));
    const SdCard sd_card{8, {960, 480}};
    QVERIFY(write_card(card, sd_card));
    QStringList names = track_names({QStringLiteral("Kick")});
    names[8] = QStringLiteral("Nine"); // the files have 8 channels

    // The converter would write silence for the missing channel and succeed.
    ConversionThread thread(card, out, names, ffmpeg_path());
    COMPARE_EVENTS(
        run_to_end(thread),
        (QStringList{progress(16), output(QStringLiteral("Processed 00000001.WAV track 1")),
                     output(QStringLiteral("Error: Error processing 00000001.WAV: the file "
                                           "has 8 channels, so it holds no track 9"))}));
    // What was written stays.
    QCOMPARE(entries(out), QStringList{QStringLiteral("00000001-01.wav")});
    QCOMPARE(check_track(out + QStringLiteral("/00000001-01.wav"), SdCard{8, {960}}, 0), QString());
}

void ConversionFailuresTest::join_fails_on_the_second_of_three_tracks()
{
    const QString card = make_dir(QStringLiteral("card"));
    const QString out = make_dir(QStringLiteral("out"));
    const SdCard sd_card{8, {480, 720}};
    QVERIFY(write_card(card, sd_card));
    const QString converter = wrapped_converter(
        QStringLiteral("case \"$last\" in */TRACK-02.wav) printf 'Input\\r\\n  is broken \\n' >&2; "
                       "exit 1;; esac"));

    ConversionThread thread(
        card, out, track_names({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}),
        converter);
    const QStringList events = run_to_end(thread);
    QCOMPARE(events.size(), 2 * 6 + 3);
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
    QCOMPARE(check_track(out + QStringLiteral("/TRACK-01.wav"), sd_card, 0), QString());
    QFile list(out + QStringLiteral("/temp_file_list.txt"));
    QVERIFY(list.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(list.readAll()), QStringLiteral("file '") + out +
                                                    QStringLiteral("/00000001-02.wav'\nfile '") +
                                                    out + QStringLiteral("/00000002-02.wav'\n"));
}

void ConversionFailuresTest::list_file_cannot_be_written()
{
    const QString card = make_dir(QStringLiteral("card"));
    const QString out = make_dir(QStringLiteral("out"));
    QVERIFY(write_card(card, SdCard{8, {480}}));
    const QString list_path = make_dir(QStringLiteral("out/temp_file_list.txt"));
    QVERIFY(write_file(list_path + QStringLiteral("/inside")));

    ConversionThread thread(card, out, track_names({QStringLiteral("Kick")}), ffmpeg_path());
    const QStringList events = run_to_end(thread);
    QCOMPARE(events.size(), 3);
    QVERIFY2(events.at(2).startsWith(output(QStringLiteral("Error: "))) &&
                 events.at(2).endsWith(QStringLiteral(": '") + list_path + QLatin1Char('\'')),
             qPrintable(events.at(2)));
    QCOMPARE(entries(out), (QStringList{QStringLiteral("00000001-01.wav"),
                                        QStringLiteral("temp_file_list.txt")}));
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
    const QString converter = wrapped_converter(
        QString(), QStringLiteral("case \"$last\" in */TRACK-02.wav) rm ") + sh_quote(piece) +
                       QStringLiteral(" && mkdir ") + sh_quote(piece) + QStringLiteral(" && : > ") +
                       sh_quote(piece + QStringLiteral("/inside")) + QStringLiteral(";; esac"));

    ConversionThread thread(card, out, track_names({QStringLiteral("A"), QStringLiteral("B")}),
                            converter);
    const QStringList events = run_to_end(thread);
    const QString reason = QString::fromStdString(std::generic_category().message(ENOTEMPTY));
    const QStringList expected_tail = {output(QStringLiteral("Renamed TRACK-02.wav to B.wav")),
                                       output(QStringLiteral("Cleaning up temporary files...")),
                                       output(QStringLiteral("Error removing temporary file: ") +
                                              reason + QStringLiteral(": '") + piece +
                                              QLatin1Char('\'')),
                                       output(QStringLiteral("Deleted temporary files")),
                                       progress(100),
                                       output(QStringLiteral("Conversion complete!"))};
    COMPARE_EVENTS(events.mid(events.size() - expected_tail.size()), expected_tail);

    // The other pieces are gone; the tracks are whole.
    QCOMPARE(entries(out), (QStringList{QStringLiteral("00000001-01.wav"), QStringLiteral("A.wav"),
                                        QStringLiteral("B.wav")}));
    QCOMPARE(entries(piece), QStringList{QStringLiteral("inside")});
    QCOMPARE(check_track(out + QStringLiteral("/A.wav"), sd_card, 0), QString());
    QCOMPARE(check_track(out + QStringLiteral("/B.wav"), sd_card, 1), QString());
}

QTEST_GUILESS_MAIN(ConversionFailuresTest)
#include "tst_conversion_failures.moc"
