#include "engine/wav_header.h"

#include <QByteArray>
#include <QFile>
#include <QtEndian>

namespace {

constexpr quint32 placeholder_size = 0xFFFFFFFFu;

quint32 u32_at(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

quint64 u64_at(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint64>(bytes.constData() + at);
}

quint16 u16_at(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

} // namespace

bool WavHeader::holds_placeholder_sizes() const
{
    if (rf64)
        return !has_ds64;
    return riff_size == placeholder_size || data_size == placeholder_size;
}

bool read_wav_header(const QString &path, WavHeader *header, QString *problem)
{
    *header = WavHeader();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = file.errorString();
        return false;
    }
    header->file_size = file.size();
    const QByteArray head = file.read(12);
    if (head.size() < 12 || head.mid(8, 4) != "WAVE" ||
        !(head.startsWith("RIFF") || head.startsWith("RF64") || head.startsWith("BW64"))) {
        *problem = QStringLiteral("not a WAV file");
        return false;
    }
    header->rf64 = !head.startsWith("RIFF");
    header->riff_size = u32_at(head, 4);

    // Walk the chunks up to "data", however many stand before it. Every step
    // moves on by at least the 8 bytes of a chunk header and the walk ends at
    // the end of the file, so it always ends.
    quint64 at = 12;
    while (at + 8 <= static_cast<quint64>(header->file_size)) {
        if (!file.seek(static_cast<qint64>(at)))
            break;
        const QByteArray chunk = file.read(8);
        if (chunk.size() < 8)
            break;
        const QByteArray id = chunk.left(4);
        const quint64 size = u32_at(chunk, 4);
        if (id == "ds64" && header->rf64) {
            const QByteArray body = file.read(16);
            if (body.size() < 16)
                break;
            header->has_ds64 = true;
            header->riff_size = u64_at(body, 0);
            header->data_size = u64_at(body, 8);
        } else if (id == "fmt ") {
            const QByteArray body = file.read(14);
            if (body.size() < 14)
                break;
            header->has_format = true;
            header->channels = u16_at(body, 2);
            header->sample_rate = u32_at(body, 4);
            header->block_align = u16_at(body, 12);
        } else if (id == "data") {
            header->has_data = true;
            header->data_offset = static_cast<qint64>(at + 8);
            // In an RF64 file the 32-bit size stands aside for the ds64 one.
            if (!header->rf64 || !header->has_ds64 || size != placeholder_size)
                header->data_size = size;
            return true;
        }
        at += 8 + size + (size & 1);
    }
    if (!header->has_format) {
        *problem = QStringLiteral("its header is cut short");
        return false;
    }
    // A format but no audio chunk: readable, but holding no audio.
    return true;
}
