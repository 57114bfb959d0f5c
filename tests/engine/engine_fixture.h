#pragma once

// Shared fixtures of the engine suites: SD card folders written by hand,
// a reader for the converter's mono output, stand-in converter scripts and
// a recorder of the engine's emissions in their exact order.

#include "engine/conversion_thread.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

namespace engine_fixture {

constexpr int sample_rate = 48000;

// The shipped converter, as the application finds it beside the executable.
QString ffmpeg_path();

// Sample of one channel of one SD card file: a full-range 32-bit pattern that
// differs per file and channel, starts with INT32_MIN, INT32_MAX, -1 and 0 and
// varies in every bit after that.
qint32 sample(int file_index, int channel, int frame);

// Writes a WAV file of 32-bit signed PCM at 48000 Hz holding sample(file_index, ...).
void write_sd_card_file(const QString &path, int file_index, int channels, int frames);

// An SD card folder: files 00000001.WAV, 00000002.WAV, ... with the given
// frame counts (file_index i + 1 for the i-th file).
struct SdCard
{
    int channels;
    QList<int> frames; // one entry per file
};
void write_sd_card(const QString &directory, const SdCard &card);

// Checks that the mono WAV at path holds channel `channel` of every file of
// the card, in order, bit for bit. Returns an empty text when it does, and
// what is wrong otherwise.
QString check_track(const QString &path, const SdCard &card, int channel);

// Every entry of a directory (hidden ones too), sorted.
QStringList entries(const QString &directory);

// Writes an executable /bin/sh script with the given body.
void write_script(const QString &path, const QString &body);

// Quotes a text for /bin/sh.
QString sh_quote(const QString &text);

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
