// tapewell_bench make-card DIR FILES SECONDS
//     Writes FILES SD card files (00000001.WAV, ...) of SECONDS seconds each:
//     32 channels of 32-bit PCM at 48000 Hz, written a second at a time.
// tapewell_bench convert INPUT_DIR OUTPUT_DIR [TRACK_NAME ...]
//     Runs one conversion with the shipped converter (ffmpeg/ffmpeg beside
//     this program) and prints "engine_seconds=S own_cpu_seconds=C
//     peak_rss_kib=K" (C: this process's CPU time, not the converter's). Exits 0 only
//     when the conversion completed.

#include "engine/conversion_thread.h"
#include "tests/support/card_fixture.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTextStream>

#include <sys/resource.h>

#include <cstdio>

namespace {

using card_fixture::sample_rate;

// Each card file interleaves this many 4-byte samples per frame, so one second at 48000 Hz is
// 48000 * 32 * 4 = 6144000 bytes.
constexpr int channels = 32;

int make_card(const QString &directory, int files, int seconds)
{
    // One header serves every file, since all hold sample_rate * seconds frames.
    const QByteArray header =
        card_fixture::wav_header(channels, static_cast<quint32>(sample_rate * seconds));
    for (int index = 0; index < files; ++index) {
        const QString path = directory + QLatin1Char('/') + card_fixture::card_file_name(index);
        QFile file(path);
        // A failed open or short write returns 1 at once; files already written stay on disk.
        if (!file.open(QIODevice::WriteOnly) || file.write(header) != header.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        // The constant is odd, so each index gives a distinct nonzero seed; a zero state would
        // stay zero under xorshift.
        quint32 state = 0x9E3779B9u * static_cast<quint32>(index + 1);
        QByteArray second;
        second.reserve(static_cast<qsizetype>(sample_rate) * channels * 4);
        for (int second_index = 0; second_index < seconds; ++second_index) {
            second.clear();
            for (int frame = 0; frame < sample_rate; ++frame) {
                for (int channel = 0; channel < channels; ++channel) {
                    // One xorshift32 step per sample, its state reinterpreted as a signed sample.
                    state ^= state << 13;
                    state ^= state >> 17;
                    state ^= state << 5;
                    card_fixture::append_sample(second, static_cast<qint32>(state));
                }
            }
            if (file.write(second) != second.size()) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
        }
    }
    return 0;
}

// CPU time of this process alone (not of the converter's processes).
double own_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds are summed separately: 1 s 600000 µs user plus 0 s 500000 µs system
    // gives 1 + 1.1 = 2.1.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peak_rss_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
#ifdef Q_OS_MACOS
    return usage.ru_maxrss / 1024; // bytes there
#else
    return usage.ru_maxrss; // KiB
#endif
}

int convert(const QString &input, const QString &output, const QStringList &names)
{
    QStringList track_inputs = names;
    // Pads to 32 names; an empty one names no track, since ConversionThread skips names that trim
    // to empty.
    while (track_inputs.size() < 32)
        track_inputs.append(QString());
    // The converter is looked up beside this binary only, never on PATH.
    const QString ffmpeg =
        QCoreApplication::applicationDirPath() + QStringLiteral("/ffmpeg/ffmpeg");

    QElapsedTimer timer;
    timer.start();
    // The constructor lists the input directory and may throw DirectoryListingError, which main
    // catches; the timer already counts that listing.
    ConversionThread thread(input, output, track_inputs, ffmpeg);
    QString last_line;
    // Runs directly on the worker thread for each emitted line, so no event loop is needed; only
    // the last line is kept.
    QObject::connect(
        &thread, &ConversionThread::output_signal, &thread,
        [&last_line](const QString &text) { last_line = text; }, Qt::DirectConnection);
    thread.start();
    thread.wait();
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;

    // Success needs the exact completion line; an error or stop line last leaves exit status 1.
    if (last_line != QStringLiteral("Conversion complete!")) {
        std::fprintf(stderr, "conversion did not complete: %s\n", qPrintable(last_line));
        return 1;
    }
    std::printf("engine_seconds=%.3f own_cpu_seconds=%.3f peak_rss_kib=%ld\n", seconds,
                own_cpu_seconds(), peak_rss_kib());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    try {
        // Non-numeric counts become 0 through toInt: zero FILES writes nothing and still returns
        // 0.
        if (arguments.size() == 5 && arguments.at(1) == QStringLiteral("make-card"))
            return make_card(arguments.at(2), arguments.at(3).toInt(), arguments.at(4).toInt());
        if (arguments.size() >= 4 && arguments.at(1) == QStringLiteral("convert"))
            return convert(arguments.at(2), arguments.at(3), arguments.mid(4));
    } catch (const DirectoryListingError &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 1;
    }
    // Any other form prints usage and exits 2, apart from 1 for a failed run.
    std::fprintf(stderr, "usage: tapewell_bench make-card DIR FILES SECONDS\n"
                         "       tapewell_bench convert INPUT_DIR OUTPUT_DIR [TRACK_NAME ...]\n");
    return 2;
}
