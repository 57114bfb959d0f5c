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

bool WavHeader::frame_is_block_align() const
{
    switch (format_tag) {
    case 0x0001: // integer PCM
    case 0x0003: // IEEE float
    case 0x0006: // A-law
    case 0x0007: // mu-law
        return true;
    default:
        return false;
    }
}

bool WavHeader::sizes_never_written() const
{
    return rf64 && has_ds64 && has_data && data_size == 0 && data_offset < file_size;
}

QString WavHeader::container_decoder() const
{
    if (format_tag != 0x0001 || channels == 0 || block_align % channels != 0)
        return QString();
    // The size the converter decodes by: an extensible format's valid bits
    // when it gives them, otherwise the bits per sample.
    const int declared_bits = extensible && valid_bits != 0 ? valid_bits : bits_per_sample;
    const int declared_bytes = (declared_bits + 7) / 8;
    const int container_bytes = block_align / channels;
    if (container_bytes <= declared_bytes)
        return QString();
    switch (container_bytes) {
    case 2:
        return QStringLiteral("pcm_s16le");
    case 3:
        return QStringLiteral("pcm_s24le");
    case 4:
        return QStringLiteral("pcm_s32le");
    default:
        return QString();
    }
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
    if (head.size() < 12) {
        // Shorter than "RIFF", a size and "WAVE".
        *problem = QStringLiteral("its header is cut short");
        return false;
    }
    if (head.mid(8, 4) != "WAVE" ||
        !(head.startsWith("RIFF") || head.startsWith("RF64") || head.startsWith("BW64"))) {
        *problem = QStringLiteral(
            "not a WAV file (it does not begin with \"RIFF\", \"RF64\" or \"BW64\" and "
            "\"WAVE\")");
        return false;
    }
    header->rf64 = !head.startsWith("RIFF");
    header->riff_size = u32_at(head, 4);

    // Walk every chunk, in whichever order they stand: the converter reads
    // a file whose "fmt " follows its audio too, and it reads the last of
    // several "data" chunks, so all of them are counted. The audio itself is
    // stepped over, never read. Every step moves on by at least the 8 bytes
    // of a chunk header and a chunk that runs past the end of the file ends
    // the walk, so it always ends.
    const quint64 file_size = static_cast<quint64>(header->file_size);
    quint64 at = 12;
    while (at + 8 <= file_size) {
        if (!file.seek(static_cast<qint64>(at)))
            break;
        const QByteArray chunk = file.read(8);
        if (chunk.size() < 8)
            break;
        const QByteArray id = chunk.left(4);
        quint64 size = u32_at(chunk, 4);
        if (id == "ds64" && header->rf64) {
            const QByteArray body = file.read(16);
            if (body.size() < 16)
                break;
            header->has_ds64 = true;
            header->riff_size = u64_at(body, 0);
            header->data_size = u64_at(body, 8);
        } else if (id == "fmt " && !header->has_format) {
            // The converter takes the first "fmt " and ignores any other.
            // 16 bytes up to the sample size; an extensible format's valid
            // bits and sub-format end at byte 40.
            const QByteArray body = file.read(static_cast<qint64>(qBound<quint64>(14, size, 40)));
            if (body.size() < 14)
                break;
            header->has_format = true;
            header->format_tag = u16_at(body, 0);
            header->channels = u16_at(body, 2);
            header->sample_rate = u32_at(body, 4);
            header->block_align = u16_at(body, 12);
            if (body.size() >= 16)
                header->bits_per_sample = u16_at(body, 14);
            if (header->format_tag == 0xFFFE) {
                // WAVE_FORMAT_EXTENSIBLE: the sub-format GUID is the format
                // tag followed by the standard suffix. Any other GUID is a
                // format of its own, told by no tag.
                static const QByteArray guid_suffix(
                    "\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
                header->extensible = true;
                if (body.size() >= 20)
                    header->valid_bits = u16_at(body, 18);
                const bool known = body.size() >= 40 && body.mid(26, 14) == guid_suffix;
                header->format_tag = known ? u16_at(body, 24) : 0;
            }
        } else if (id == "data") {
            ++header->data_chunks;
            // Once "ds64" has been read, its size is the size of the audio,
            // whatever the chunk's own 32-bit field holds; the converter
            // reads it the same way.
            const bool sized_by_ds64 = header->rf64 && header->has_ds64;
            if (!header->has_data) {
                header->has_data = true;
                header->data_offset = static_cast<qint64>(at + 8);
                if (!sized_by_ds64)
                    header->data_size = size;
            }
            if (sized_by_ds64)
                size = header->data_size;
            // Without a size the audio runs to the end of the file, and
            // nothing can follow it.
            if (size == 0 || (!sized_by_ds64 && size == placeholder_size))
                break;
        }
        if (size > file_size - at - 8)
            break; // runs past the end of the file
        at += 8 + size + (size & 1);
    }
    if (header->has_data)
        return true; // its format is unknown, but its audio is found
    if (!header->has_format) {
        // Long enough for a header, but its chunks (a bogus size, say, or an
        // odd chunk without its pad byte) lead past its end before either
        // is found.
        *problem = QStringLiteral("no format or audio chunk before the end of the file");
        return false;
    }
    // A format but no audio chunk: readable, but holding no audio.
    return true;
}
