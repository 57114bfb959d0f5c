/*
 * Builds and checks test SD-card contents. It writes deterministic multichannel 32-bit PCM WAV
 * files whose samples come from sample(), and provides helpers to run an ffmpeg binary placed
 * beside the test, write files and scripts, quote shell text and list directories. write_card
 * writes one file for each entry of card.frames, with that entry as the frame count. check_track
 * then expects a mono track for one channel to hold that channel's samples from all files, joined
 * in file order. Both sides call sample() with the same indices, so expected data is regenerated
 * rather than stored.
 */
#include "card_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <limits>

namespace card_fixture {

QString ffmpeg_path()
{
    // The path is resolved relative to the running test executable's directory.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ffmpeg/ffmpeg");
}

bool run_ffmpeg(const QStringList &arguments, QByteArray *standard_output)
{
    QProcess process;
    // Standard input is the null device, so the tool never waits for input. -hide_banner and the
    // error log level keep standard error to real errors, which are printed on failure.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(ffmpeg_path(), QStringList{QStringLiteral("-hide_banner"),
                                             QStringLiteral("-loglevel"), QStringLiteral("error")} +
                                     arguments);
    // Returns false on a 60-second timeout, an abnormal exit or a non-zero exit code.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning().noquote() << process.readAllStandardError();
        return false;
    }
    if (standard_output)
        *standard_output = process.readAllStandardOutput();
    return true;
}

qint32 sample(int file_index, int channel, int frame)
{
    // Frames 0 to 3 are the same in every file and channel: minimum, maximum, -1 and 0, so each
    // track contains the extremes.
    switch (frame) {
    case 0:
        return std::numeric_limits<qint32>::min();
    case 1:
        return std::numeric_limits<qint32>::max();
    case 2:
        return -1;
    case 3:
        return 0;
    default:
        break;
    }
    // A small integer hash: every bit varies from frame to frame, and the
    // values differ between channels and files.
    quint32 x = static_cast<quint32>(frame) * 0x9E3779B1u;
    x ^= static_cast<quint32>(channel + 1) * 0x85EBCA77u;
    x ^= static_cast<quint32>(file_index + 1) * 0xC2B2AE3Du;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    x *= 0x297A2D39u;
    x ^= x >> 15;
    return static_cast<qint32>(x);
}

namespace {

void append_u16(QByteArray &bytes, quint16 value)
{
    char raw[2];
    qToLittleEndian(value, raw);
    bytes.append(raw, 2);
}

void append_u32(QByteArray &bytes, quint32 value)
{
    char raw[4];
    qToLittleEndian(value, raw);
    bytes.append(raw, 4);
}

quint16 u16_at(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

quint32 u32_at(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

} // namespace

QByteArray wav_header(int channels, quint32 frames)
{
    // Samples are 32-bit, 4 bytes per channel per frame. Example: 2 channels and 10 frames give
    // block_align 8, data_size 80 and a RIFF size of 116 (36 bytes of header after the size field,
    // plus the data).
    const quint32 block_align = static_cast<quint32>(channels) * 4;
    const quint32 data_size = block_align * frames;
    QByteArray bytes;
    bytes.append("RIFF");
    append_u32(bytes, 36 + data_size);
    bytes.append("WAVEfmt ");
    append_u32(bytes, 16);
    append_u16(bytes, 1); // integer PCM
    append_u16(bytes, static_cast<quint16>(channels));
    append_u32(bytes, sample_rate);
    append_u32(bytes, sample_rate * block_align);
    append_u16(bytes, static_cast<quint16>(block_align));
    append_u16(bytes, 32);
    bytes.append("data");
    append_u32(bytes, data_size);
    return bytes;
}

void append_sample(QByteArray &bytes, qint32 value)
{
    // The two's-complement bits are written little-endian.
    append_u32(bytes, static_cast<quint32>(value));
}

QString card_file_name(int file_index)
{
    // Index 0 gives 00000001.WAV: one-based and zero-padded to eight digits.
    return QStringLiteral("%1.WAV").arg(file_index + 1, 8, 10, QLatin1Char('0'));
}

bool write_card_file(const QString &path, int file_index, int channels, int frames)
{
    QByteArray bytes = wav_header(channels, static_cast<quint32>(frames));
    // Frame-major, with the channels interleaved within each frame.
    for (int frame = 0; frame < frames; ++frame) {
        for (int channel = 0; channel < channels; ++channel)
            append_sample(bytes, sample(file_index, channel, frame));
    }
    return write_file(path, bytes);
}

bool write_card(const QString &directory, const SdCard &card)
{
    // Stops at the first file that fails to write; files already written remain.
    for (int index = 0; index < card.frames.size(); ++index) {
        if (!write_card_file(directory + QLatin1Char('/') + card_file_name(index), index,
                             card.channels, card.frames.at(index)))
            return false;
    }
    return true;
}

QString check_track(const QString &path, const SdCard &card, int channel)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return path + QStringLiteral(": ") + file.errorString();
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return path + QStringLiteral(": not a RIFF WAVE file");

    // Walk the chunks: the converter may write more than fmt and data.
    bool have_format = false;
    QByteArray data;
    bool have_data = false;
    // Chunks are walked from byte 12; if there is more than one data chunk, a later one replaces
    // an earlier one.
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = u32_at(bytes, at + 4);
        const qsizetype body = at + 8;
        if (body + static_cast<qsizetype>(size) > bytes.size())
            return path + QStringLiteral(": truncated chunk ") + QString::fromLatin1(id);
        if (id == "fmt ") {
            const quint16 tag = u16_at(bytes, body);
            const quint16 channels = u16_at(bytes, body + 2);
            const quint32 rate = u32_at(bytes, body + 4);
            const quint16 bits = u16_at(bytes, body + 14);
            // Only files that are mono, 32-bit and at sample_rate, with tag 1 or 0xFFFE, pass.
            if ((tag != 1 && tag != 0xFFFE) || channels != 1 || rate != sample_rate || bits != 32) {
                return path + QStringLiteral(": format tag %1, %2 channels, %3 Hz, %4 bits")
                                  .arg(tag)
                                  .arg(channels)
                                  .arg(rate)
                                  .arg(bits);
            }
            have_format = true;
        } else if (id == "data") {
            data = bytes.mid(body, size);
            have_data = true;
        }
        // Bodies are padded to an even length, so a 3-byte chunk advances 12 bytes: an 8-byte
        // header, 3 bytes of body and 1 pad byte.
        at = body + size + (size & 1);
    }
    if (!have_format || !have_data)
        return path + QStringLiteral(": no fmt or data chunk");

    QByteArray expected;
    // The expected track is this channel's samples from every file in order, so frames {3, 2} give
    // 5 samples.
    for (int file_index = 0; file_index < card.frames.size(); ++file_index) {
        for (int frame = 0; frame < card.frames.at(file_index); ++frame)
            append_sample(expected, sample(file_index, channel, frame));
    }
    if (data.size() != expected.size()) {
        return path + QStringLiteral(": %1 samples, expected %2")
                          .arg(data.size() / 4)
                          .arg(expected.size() / 4);
    }
    // The sample index in the message counts from the start of the joined track, not from the
    // start of each file.
    for (qsizetype at = 0; at < data.size(); at += 4) {
        if (u32_at(data, at) != u32_at(expected, at)) {
            return path + QStringLiteral(": sample %1 is %2, expected %3 (channel %4)")
                              .arg(at / 4)
                              .arg(u32_at(data, at), 8, 16, QLatin1Char('0'))
                              .arg(u32_at(expected, at), 8, 16, QLatin1Char('0'))
                              .arg(channel);
        }
    }
    // An empty string means the track matched.
    return {};
}

QStringList entries(const QString &directory)
{
    QStringList names = QDir(directory).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    // Sorted, so listings compare the same whatever order the file system returns entries in.
    names.sort();
    return names;
}

bool write_file(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // Existing files are truncated; returns true only if the whole content was written.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

void write_script(const QString &path, const QString &body)
{
    if (!write_file(path, QFile::encodeName(QStringLiteral("#!/bin/sh\n") + body)))
        qFatal("cannot write script %s", qPrintable(path));
    // Owner gets read, write and execute; group gets read and execute; others get nothing.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                    QFileDevice::ExeGroup);
}

QString sh_quote(const QString &text)
{
    QString quoted = text;
    // Each ' becomes '\'' (close the quote, add an escaped quote, reopen), so it's becomes
    // 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace card_fixture
