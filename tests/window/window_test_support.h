#pragma once

// Fixtures shared by the window's suites: card files written by the tests,
// reading back the converter's output, the log's paragraphs, a gated
// stand-in for the converter program, and answering the directory chooser.

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QList>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QtEndian>

#include <cstdint>
#include <memory>
#include <vector>

namespace window_test {

inline QString real_ffmpeg()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ffmpeg/ffmpeg");
}

// Sample of one channel of one card file: every file, channel and frame has
// its own value, the sign bit alternates and the channel sits in the top
// byte, so a swapped channel, a lost file or a truncated sample shows.
inline std::int32_t card_sample(int file, int channel, int frame)
{
    std::uint32_t value = (static_cast<std::uint32_t>(channel + 1) << 24) |
                          (static_cast<std::uint32_t>(file + 1) << 16) |
                          static_cast<std::uint32_t>(frame & 0xffff);
    if (frame % 2)
        value ^= 0x80000000u;
    return static_cast<std::int32_t>(value);
}

inline void append_le32(QByteArray &bytes, std::uint32_t value)
{
    char raw[4];
    qToLittleEndian(value, raw);
    bytes.append(raw, 4);
}

inline void append_le16(QByteArray &bytes, std::uint16_t value)
{
    char raw[2];
    qToLittleEndian(value, raw);
    bytes.append(raw, 2);
}

// Writes one card file: 32-bit signed PCM, 48000 Hz, `channels` channels.
inline bool write_card_file(const QString &path, int file, int channels, int frames)
{
    QByteArray data;
    for (int frame = 0; frame < frames; ++frame)
        for (int channel = 0; channel < channels; ++channel)
            append_le32(data, static_cast<std::uint32_t>(card_sample(file, channel, frame)));

    QByteArray wav("RIFF");
    append_le32(wav, static_cast<std::uint32_t>(36 + data.size()));
    wav.append("WAVEfmt ");
    append_le32(wav, 16);
    append_le16(wav, 1); // integer PCM
    append_le16(wav, static_cast<std::uint16_t>(channels));
    append_le32(wav, 48000);
    append_le32(wav, static_cast<std::uint32_t>(48000 * channels * 4));
    append_le16(wav, static_cast<std::uint16_t>(channels * 4));
    append_le16(wav, 32);
    wav.append("data");
    append_le32(wav, static_cast<std::uint32_t>(data.size()));
    wav.append(data);

    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(wav) == wav.size();
}

struct MonoWav
{
    bool ok = false;
    QString problem;
    std::vector<std::int32_t> samples;
};

// Reads a mono 32-bit 48000 Hz WAV written by the converter program.
inline MonoWav read_mono_wav(const QString &path)
{
    MonoWav result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.problem = QStringLiteral("cannot open ") + path;
        return result;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") {
        result.problem = QStringLiteral("not a WAV file");
        return result;
    }
    bool format_ok = false;
    qsizetype pos = 12;
    while (pos + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(pos, 4);
        const auto size = qFromLittleEndian<std::uint32_t>(bytes.constData() + pos + 4);
        const char *body = bytes.constData() + pos + 8;
        if (id == "fmt ") {
            const auto channels = qFromLittleEndian<std::uint16_t>(body + 2);
            const auto rate = qFromLittleEndian<std::uint32_t>(body + 4);
            const auto bits = qFromLittleEndian<std::uint16_t>(body + 14);
            format_ok = channels == 1 && rate == 48000 && bits == 32;
            if (!format_ok) {
                result.problem =
                    QStringLiteral("format %1 ch %2 Hz %3 bit").arg(channels).arg(rate).arg(bits);
                return result;
            }
        } else if (id == "data") {
            const qsizetype count = qMin<qsizetype>(size, bytes.size() - pos - 8) / 4;
            for (qsizetype i = 0; i < count; ++i)
                result.samples.push_back(qFromLittleEndian<std::int32_t>(body + 4 * i));
            result.ok = format_ok;
            if (!format_ok)
                result.problem = QStringLiteral("data before fmt");
            return result;
        }
        pos += 8 + size + (size % 2);
    }
    result.problem = QStringLiteral("no data chunk");
    return result;
}

// The samples a track file must hold: its channel of every card file, in
// file order.
inline std::vector<std::int32_t> expected_track(int channel, int files, int frames)
{
    std::vector<std::int32_t> samples;
    for (int file = 0; file < files; ++file)
        for (int frame = 0; frame < frames; ++frame)
            samples.push_back(card_sample(file, channel, frame));
    return samples;
}

// The log's paragraphs, without the empty one that closes a link.
inline QStringList paragraphs(const QTextBrowser *log)
{
    QStringList result;
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next())
        result.append(block.text());
    while (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

inline bool write_file(const QString &path, const QByteArray &content = QByteArray("x"))
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A stand-in for the converter program. Its n-th run (from 0) first leaves
// "started-n" in its gate directory, then waits until the test creates
// "go-n", then hands its arguments to the real converter. The test decides
// when each extraction ends.
class GatedConverter
{
public:
    GatedConverter()
    {
        script_path = dir.filePath(QStringLiteral("ffmpeg"));
        const QString script =
            QStringLiteral("#!/bin/sh\n"
                           "gate='%1'\n"
                           "n=0\n"
                           "while [ -e \"$gate/started-$n\" ]; do n=$((n+1)); done\n"
                           ": > \"$gate/started-$n\"\n"
                           "while [ ! -e \"$gate/go-$n\" ]; do sleep 0.02; done\n"
                           "exec '%2' \"$@\"\n")
                .arg(dir.path(), real_ffmpeg());
        QFile file(script_path);
        if (file.open(QIODevice::WriteOnly))
            file.write(script.toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    bool started(int run) const { return QFile::exists(gate(QStringLiteral("started-"), run)); }
    void release(int run) const { write_file(gate(QStringLiteral("go-"), run), QByteArray()); }
    void release_all(int runs) const
    {
        for (int run = 0; run < runs; ++run)
            release(run);
    }

    QTemporaryDir dir;
    QString script_path;

private:
    QString gate(const QString &prefix, int run) const
    {
        return dir.filePath(prefix + QString::number(run));
    }
};

// Answers the next directory chooser that opens while it lives: picks
// `directory`, or cancels when it is empty. `opened` tells whether one was
// seen at all.
class ChooserAnswer
{
public:
    explicit ChooserAnswer(const QString &directory)
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this, directory] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            opened = true;
            timer.stop();
            if (directory.isEmpty()) {
                dialog->reject();
            } else {
                dialog->setDirectory(directory);
                static_cast<QDialog *>(dialog)->accept();
            }
        });
        timer.start();
    }

    bool opened = false;

private:
    QTimer timer;
};

// Gives the test its own settings store, so no test reads or writes the
// user's real settings or another test's.
class IsolatedSettings
{
public:
    IsolatedSettings()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    }
    QTemporaryDir dir;
};

} // namespace window_test
