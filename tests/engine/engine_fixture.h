#pragma once

// Shared fixtures of the engine suites: a recorder of the engine's emissions
// in their exact order and the texts to compare them with. The SD card folders
// and stand-in converters come from tests/support/card_fixture.h.

#include "engine/conversion_thread.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

namespace engine_fixture {

// Records every emission of a conversion as "progress N" or "output TEXT", in
// one list, in emission order (direct connections: recorded on the worker).
class EmissionRecorder : public QObject
{
public:
    explicit EmissionRecorder(ConversionThread *thread);
    QStringList events() const;
    int finished_count() const;

private:
    void record(const QString &event);

    mutable QMutex m_mutex;
    QStringList m_events;
    int m_finished = 0;
};

QString progress(int value);
QString output(const QString &text);

// How every successful conversion ends: the clean-up lines, the last
// percentage and the completion line.
QStringList clean_up_and_complete();

// Starts the conversion, waits for its end and returns what it emitted.
QStringList run_to_end(ConversionThread &thread);

// Empty when the lists are equal; otherwise both lists, side by side.
QString compare_events(const QStringList &actual, const QStringList &expected);

// Compares two lists of emissions and, when they differ, prints both in full.
#define COMPARE_EVENTS(actual, expected)                                                           \
    do {                                                                                           \
        const QString difference_ = engine_fixture::compare_events(actual, expected);              \
        if (!difference_.isEmpty()) {                                                              \
            qInfo().noquote() << difference_;                                                      \
            QFAIL("emissions differ");                                                             \
        }                                                                                          \
    } while (false)

// 32 track-name texts with the given ones at the front.
QStringList track_names(const QStringList &first);

} // namespace engine_fixture
