/*
 * Records a conversion's emissions and compares them with expected lists. The recorder's slots run
 * on the emitting worker thread, so its event list and finished count are read and written only
 * under one mutex. run_to_end attaches a recorder before start() and waits for the thread. It
 * returns the events only when finished came exactly once.
 */
#include "engine_fixture.h"

#include <QMutexLocker>

#include <algorithm>

namespace engine_fixture {

EmissionRecorder::EmissionRecorder(ConversionThread *thread)
{
    // A direct connection runs the lambda on the worker as it emits, so the list keeps emission
    // order even though the recorder lives on the test thread.
    connect(
        thread, &ConversionThread::output_signal, this,
        [this](const QString &text) { record(output(text)); }, Qt::DirectConnection);
    connect(
        thread, &ConversionThread::progress_signal, this,
        [this](int value) { record(progress(value)); }, Qt::DirectConnection);
    connect(
        thread, &QThread::finished, this,
        [this] {
            QMutexLocker locker(&m_mutex);
            ++m_finished;
        },
        Qt::DirectConnection);
}

QStringList EmissionRecorder::events() const
{
    QMutexLocker locker(&m_mutex);
    return m_events;
}

int EmissionRecorder::finished_count() const
{
    QMutexLocker locker(&m_mutex);
    return m_finished;
}

void EmissionRecorder::record(const QString &event)
{
    QMutexLocker locker(&m_mutex);
    m_events.append(event);
}

QString progress(int value)
{
    return QStringLiteral("progress %1").arg(value);
}

QString output(const QString &text)
{
    return QStringLiteral("output ") + text;
}

QStringList clean_up_and_complete()
{
    return {output(QStringLiteral("Cleaning up temporary files...")),
            output(QStringLiteral("Deleted temporary files")), progress(100),
            output(QStringLiteral("Conversion complete!"))};
}

QStringList run_to_end(ConversionThread &thread)
{
    EmissionRecorder recorder(&thread);
    thread.start();
    // Every conversion of these suites ends in seconds; one that does not
    // ends the suite with this message rather than hanging it.
    if (!thread.wait(300000))
        qFatal("the conversion did not end within 300 s");
    // A wrong count comes back as a one-line list in place of the events, so any comparison with
    // the expected emissions fails and shows the count.
    if (recorder.finished_count() != 1)
        return {QStringLiteral("finished emitted %1 times").arg(recorder.finished_count())};
    return recorder.events();
}

QString compare_events(const QStringList &actual, const QStringList &expected)
{
    if (actual == expected)
        return {};
    QString text = QStringLiteral("emissions differ (actual | expected):\n");
    // The shorter list is padded with "-". Each differing row is marked " ! ": actual {a, b}
    // against expected {a} gives "   a | a" and " ! b | -".
    for (qsizetype at = 0; at < std::max(actual.size(), expected.size()); ++at) {
        const QString left = actual.value(at, QStringLiteral("-"));
        const QString right = expected.value(at, QStringLiteral("-"));
        text += (left == right ? QStringLiteral("   ") : QStringLiteral(" ! ")) + left +
                QStringLiteral(" | ") + right + QLatin1Char('\n');
    }
    return text;
}

QStringList track_names(const QStringList &first)
{
    QStringList names = first;
    // Pads to 32 entries with empty texts: {"Kick"} gives "Kick" and 31 empty names.
    while (names.size() < 32)
        names.append(QString());
    return names;
}

} // namespace engine_fixture
