#pragma once

// SD card fixtures: multichannel card files of 32-bit PCM at 48000 Hz written
// by hand, the bit-for-bit check of the converter's mono track files, and
// stand-in converter scripts.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace card_fixture {

constexpr int sample_rate = 48000;

// The shipped converter, as the application finds it beside the executable.
QString ffmpeg_path();

// Runs the shipped converter quietly (no banner, errors only) with the given
// arguments and its standard input on the null device; false, with its
// messages as a warning, when it fails or runs past a minute. Its standard
// output goes to *standard_output when asked.
[[nodiscard]] bool run_ffmpeg(const QStringList &arguments, QByteArray *standard_output = nullptr);

// Sample of one channel of one SD card file: a full-range 32-bit pattern that
// differs per file and channel, starts with INT32_MIN, INT32_MAX, -1 and 0 and
// varies in every bit after that.
qint32 sample(int file_index, int channel, int frame);

// The 44-byte header of a WAV file of 32-bit signed PCM at 48000 Hz holding
// `frames` frames of `channels` channels (at most 4 GiB of samples).
QByteArray wav_header(int channels, quint32 frames);

// Appends one sample, little-endian, as the WAV data holds it.
void append_sample(QByteArray &bytes, qint32 value);

// The name of the SD card's file_index-th file (from 0): "00000001.WAV", ...
QString card_file_name(int file_index);

// Writes a card file holding sample(file_index, ...); false when it cannot.
[[nodiscard]] bool write_card_file(const QString &path, int file_index, int channels, int frames);

// An SD card folder: files 00000001.WAV, 00000002.WAV, ... with the given
// frame counts (file_index i for the i-th file).
struct SdCard
{
    int channels;
    QList<int> frames; // one entry per file
};
[[nodiscard]] bool write_card(const QString &directory, const SdCard &card);

// Checks that the mono WAV at path holds channel `channel` of every file of
// the card, in order, bit for bit. Returns an empty text when it does, and
// what is wrong otherwise.
QString check_track(const QString &path, const SdCard &card, int channel);

// Every entry of a directory (hidden ones too), sorted.
QStringList entries(const QString &directory);

// Writes a file with the given content (empty by default).
[[nodiscard]] bool write_file(const QString &path, const QByteArray &content = QByteArray());

// Writes an executable /bin/sh script with the given body; aborts the test
// program when it cannot.
void write_script(const QString &path, const QString &body);

// Quotes a text for /bin/sh.
QString sh_quote(const QString &text);

} // namespace card_fixture
