// Stopping: honoured before each SD card file, before each extraction and
// once after the last one; the steps after the extractions run to their end,
// but a stop during them still ends the conversion as stopped. The
// stand-in converter holds one chosen run until the test lets it go, so the
// moment of the stop is certain, not timed.

#include "engine/conversion_thread.h"
#include "engine_fixture.h"
#include "tests/support/card_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace card_fixture;
using namespace engine_fixture;

class ConversionStopTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void stop_before_the_first_extraction();
    void stop_during_an_extraction_data();
    void stop_during_an_extraction();
    void stop_during_the_later_steps();
    void stop_after_the_run_ended_data();
    void stop_after_the_run_ended();

private:
    // Runs the shipped converter, but the run whose output is hold_output
    // first signals that it started and then waits for the release file;
    // when held_run_fails, that run then fails instead of converting.
    QString holding_converter(const QString &hold_output, bool held_run_fails = false) const;
    // Starts the thread, stops it while the held run waits, lets it go.
    void stop_while_held(ConversionThread &thread) const;
    QStringList converter_runs() const;

    QScopedPointer<QTemporaryDir> m_root;
    QString m_card;
    QString m_out;
    const SdCard m_sd_card{8, {720, 480}};
};

void ConversionStopTest::init()
{
    m_root.reset(new QTemporaryDir);
    QVERIFY(m_root->isValid());
    m_card = m_root->filePath(QStringLiteral("card"));
    m_out = m_root->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(m_card) && QDir().mkpath(m_out));
    QVERIFY(write_card(m_card, m_sd_card));
}

QString ConversionStopTest::holding_converter(const QString &hold_output, bool held_run_fails) const
{
    const QString script = m_root->filePath(QStringLiteral("converter"));
    write_script(
        script,
        QStringLiteral("for last; do :; done\n"
                       "printf '%s\\n' \"$last\" >> ") +
            sh_quote(m_root->filePath(QStringLiteral("runs.log"))) +
            QStringLiteral("\nif [ \"$last\" = ") + sh_quote(hold_output) +
            QStringLiteral(" ]; then\n  : > ") +
            sh_quote(m_root->filePath(QStringLiteral("held"))) +
            QStringLiteral("\n  while [ ! -e ") +
            sh_quote(m_root->filePath(QStringLiteral("release"))) +
            QStringLiteral(" ]; do sleep 0.01; done\n") +
            (held_run_fails ? QStringLiteral("  echo 'read error' >&2\n  exit 1\n") : QString()) +
            QStringLiteral("fi\nexec ") + sh_quote(ffmpeg_path()) + QStringLiteral(" \"$@\"\n"));
    return script;
}

void ConversionStopTest::stop_while_held(ConversionThread &thread) const
{
    thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_root->filePath(QStringLiteral("held"))), 120000);
    QVERIFY(thread.stop());
    QFile release(m_root->filePath(QStringLiteral("release")));
    QVERIFY(release.open(QIODevice::WriteOnly));
    release.close();
    QVERIFY2(thread.wait(120000), "the conversion did not end within 120 s");
}

QStringList ConversionStopTest::converter_runs() const
{
    QFile log(m_root->filePath(QStringLiteral("runs.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void ConversionStopTest::stop_before_the_first_extraction()
{
    ConversionThread thread(m_card, m_out, track_names({QStringLiteral("A"), QStringLiteral("B")}),
                            holding_converter(QString()));
    thread.stop();
    COMPARE_EVENTS(
        run_to_end(thread),
        QStringList{output(QStringLiteral("Conversion stopped. Output directory cleaned up."))});
    QCOMPARE(converter_runs(), QStringList());
    QCOMPARE(entries(m_out), QStringList());
}

void ConversionStopTest::stop_during_an_extraction_data()
{
    // Two files, two tracks: the run that is held, and the runs made in all.
    // When the held run fails, the stop has taken effect all the same: the
    // window empties the output directory, so the last line is the stop
    // line, after the failure's.
    QTest::addColumn<QString>("held_piece");
    QTest::addColumn<int>("runs");
    QTest::addColumn<bool>("held_run_fails");
    // Caught before the next extraction of the same file.
    QTest::newRow("first extraction") << QStringLiteral("00000001-01.wav") << 1 << false;
    // Caught before the next SD card file.
    QTest::newRow("last extraction of the first file")
        << QStringLiteral("00000001-02.wav") << 2 << false;
    // Caught by the check after both loops: nothing is joined.
    QTest::newRow("last extraction") << QStringLiteral("00000002-02.wav") << 4 << false;
    QTest::newRow("second extraction, which then fails")
        << QStringLiteral("00000001-02.wav") << 2 << true;
}

void ConversionStopTest::stop_during_an_extraction()
{
    QFETCH(QString, held_piece);
    QFETCH(int, runs);
    QFETCH(bool, held_run_fails);
    ConversionThread thread(
        m_card, m_out, track_names({QStringLiteral("A"), QStringLiteral("B")}),
        holding_converter(m_out + QLatin1Char('/') + held_piece, held_run_fails));
    EmissionRecorder recorder(&thread);
    stop_while_held(thread);
    if (QTest::currentTestFailed())
        return;

    // The held extraction ends and reports; then only the stop text.
    const QList<int> values = {16, 33, 50, 66};
    const QStringList pieces = {
        QStringLiteral("00000001-01.wav"), QStringLiteral("00000001-02.wav"),
        QStringLiteral("00000002-01.wav"), QStringLiteral("00000002-02.wav")};
    QStringList expected;
    const int extracted = held_run_fails ? runs - 1 : runs;
    for (int at = 0; at < extracted; ++at) {
        expected << progress(values.at(at))
                 << output(QStringLiteral("Processed 0000000%1.WAV track %2")
                               .arg(at / 2 + 1)
                               .arg(at % 2 + 1));
    }
    if (held_run_fails)
        expected << output(QStringLiteral("Error: Error processing 00000001.WAV: read error"));
    expected << output(QStringLiteral("Conversion stopped. Output directory cleaned up."));
    COMPARE_EVENTS(recorder.events(), expected);
    QCOMPARE(recorder.finished_count(), 1);
    QCOMPARE(converter_runs().size(), runs);
    QVERIFY(thread.stop_requested());
    // The engine removes nothing on a stop; the window clears the directory.
    QCOMPARE(entries(m_out), pieces.mid(0, extracted));
}

void ConversionStopTest::stop_during_the_later_steps()
{
    ConversionThread thread(m_card, m_out, track_names({QStringLiteral("A"), QStringLiteral("B")}),
                            holding_converter(m_out + QStringLiteral("/TRACK-01.wav")));
    EmissionRecorder recorder(&thread);
    stop_while_held(thread);
    if (QTest::currentTestFailed())
        return;

    // Every track is still joined, named and cleaned up, but the window
    // empties the output directory after a stop, so the ending is the
    // stopped one: no progress 100 and no "Conversion complete!".
    const QStringList expected = {
        progress(16),
        output(QStringLiteral("Processed 00000001.WAV track 1")),
        progress(33),
        output(QStringLiteral("Processed 00000001.WAV track 2")),
        progress(50),
        output(QStringLiteral("Processed 00000002.WAV track 1")),
        progress(66),
        output(QStringLiteral("Processed 00000002.WAV track 2")),
        progress(95),
        output(QStringLiteral("Concatenated track 1")),
        progress(100),
        output(QStringLiteral("Concatenated track 2")),
        progress(98),
        output(QStringLiteral("Renamed TRACK-01.wav to A.wav")),
        progress(95),
        output(QStringLiteral("Renamed TRACK-02.wav to B.wav")),
        output(QStringLiteral("Cleaning up temporary files...")),
        output(QStringLiteral("Deleted temporary files")),
        output(QStringLiteral("Conversion stopped. Output directory cleaned up."))};
    COMPARE_EVENTS(recorder.events(), expected);
    QCOMPARE(entries(m_out), (QStringList{QStringLiteral("A.wav"), QStringLiteral("B.wav")}));
    QCOMPARE(check_track(m_out + QStringLiteral("/A.wav"), m_sd_card, 0), QString());
    QCOMPARE(check_track(m_out + QStringLiteral("/B.wav"), m_sd_card, 1), QString());

    // A stop after the end changes nothing and emits nothing.
    thread.stop();
    QVERIFY(thread.wait(0));
    COMPARE_EVENTS(recorder.events(), expected);
    QCOMPARE(recorder.finished_count(), 1);
}

void ConversionStopTest::stop_after_the_run_ended_data()
{
    // Tracks A and B, or A and track 9, which the card does not have: the
    // run fails after A's first piece.
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QStringList>("remaining");
    QTest::newRow("completed") << false << QStringLiteral("Conversion complete!")
                               << QStringList{QStringLiteral("A.wav"), QStringLiteral("B.wav")};
    QTest::newRow("failed") << true
                            << QStringLiteral("Error: Error processing 00000001.WAV: the file has "
                                              "8 channels, so it holds no track 9")
                            << QStringList{QStringLiteral("00000001-01.wav")};
}

void ConversionStopTest::stop_after_the_run_ended()
{
    // The window's stop can come after the run has ended, however it ended,
    // but before the window has heard of it. The stop must then say that it
    // came too late, since the window would otherwise empty the output
    // directory of a run that reports "Conversion complete!", or of one
    // whose "Error: " line promises that its files stay.
    QFETCH(bool, fails);
    QFETCH(QString, last);
    QFETCH(QStringList, remaining);
    QStringList names = track_names({QStringLiteral("A"), QStringLiteral("B")});
    if (fails) {
        names[1].clear();
        names[8] = QStringLiteral("Nine");
    }
    ConversionThread thread(m_card, m_out, names, ffmpeg_path());
    const QStringList events = run_to_end(thread);
    QCOMPARE(events.last(), output(last));

    EmissionRecorder recorder(&thread);
    QVERIFY(!thread.stop());
    QVERIFY(!thread.stop_requested());
    QVERIFY(!thread.stop());
    QVERIFY(thread.wait(0));
    QCOMPARE(recorder.events(), QStringList());
    QCOMPARE(entries(m_out), remaining);
    QCOMPARE(check_track(m_out + QLatin1Char('/') + remaining.at(0),
                         fails ? SdCard{m_sd_card.channels, {m_sd_card.frames.at(0)}} : m_sd_card,
                         0),
             QString());
}

QTEST_GUILESS_MAIN(ConversionStopTest)
#include "tst_conversion_stop.moc"
