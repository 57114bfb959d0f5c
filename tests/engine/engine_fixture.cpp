#include "engine_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace engine_fixture {

QString ffmpeg_path()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ffmpeg/ffmpeg");
}

qint32 sample(int file_index, int channel, int frame)
{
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

void write_sd_card_file(const QString &path, int file_index, int channels, int frames)
{
    const quint32 block_align = static_cast<quint32>(channels) * 4;
    const quint32 data_size = block_align * static_cast<quint32>(frames);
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
    for (int frame = 0; frame < frames; ++frame) {
        for (int channel = 0; channel < channels; ++channel)
            append_u32(bytes, static_cast<quint32>(sample(file_index, channel, frame)));
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write fixture %s", qPrintable(path));
}

void write_sd_card(const QString &directory, const SdCard &card)
{
    for (int index = 0; index < card.frames.size(); ++index) {
        write_sd_card_file(directory +
                               QStringLiteral("/%1.WAV").arg(index + 1, 8, 10, QLatin1Char('0')),
                           index, card.channels, card.frames.at(index));
    }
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
        at = body + size + (size & 1);
    }
    if (!have_format || !have_data)
        return path + QStringLiteral(": no fmt or data chunk");

    QByteArray expected;
    for (int file_index = 0; file_index < card.frames.size(); ++file_index) {
        for (int frame = 0; frame < card.frames.at(file_index); ++frame)
            append_u32(expected, static_cast<quint32>(sample(file_index, channel, frame)));
    }
    if (data.size() != expected.size()) {
        return path + QStringLiteral(": %1 samples, expected %2")
                          .arg(data.size() / 4)
                          .arg(expected.size() / 4);
    }
    for (qsizetype at = 0; at < data.size(); at += 4) {
        if (u32_at(data, at) != u32_at(expected, at)) {
            return path + QStringLiteral(": sample %1 is %2, expected %3 (channel %4)")
                              .arg(at / 4)
                              .arg(u32_at(data, at), 8, 16, QLatin1Char('0'))
                              .arg(u32_at(expected, at), 8, 16, QLatin1Char('0'))
                              .arg(channel);
        }
    }
    return {};
}

QStringList entries(const QString &directory)
{
    QStringList names = QDir(directory).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    names.sort();
    return names;
}

void write_script(const QString &path, const QString &body)
{
    QFile file(path);
    const QByteArray bytes = QFile::encodeName(QStringLiteral("#!/bin/sh\n") + body);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write script %s", qPrintable(path));
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                        QFileDevice::ReadGroup | QFileDevice::ExeGroup);
}

QString sh_quote(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

EmissionRecorder::EmissionRecorder(ConversionThread *thread)
{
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

QStringList run_to_end(ConversionThread &thread)
{
    EmissionRecorder recorder(&thread);
    thread.start();
    thread.wait();
    if (recorder.finished_count() != 1)
        return {QStringLiteral("finished emitted %1 times").arg(recorder.finished_count())};
    return recorder.events();
}

QString compare_events(const QStringList &actual, const QStringList &expected)
{
    if (actual == expected)
        return {};
    QString text = QStringLiteral("emissions differ (actual | expected):\n");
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
    while (names.size() < 32)
        names.append(QString());
    return names;
}

} // namespace engine_fixture
