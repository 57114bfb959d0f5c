#pragma once

#include <QString>
#include <QtGlobal>

// What the header of a WAV file (RIFF, or RF64/BW64 past 4 GiB) declares,
// read from its chunk headers only: the audio itself is never read, so a
// check costs a few small reads whatever the size of the file.
struct WavHeader
{
    bool rf64 = false;           // "RF64" or "BW64": the sizes come from "ds64"
    bool has_ds64 = false;       // an RF64 file without it was never finished
    bool has_format = false;     // "fmt " found, before or after "data"
    bool extensible = false;     // WAVE_FORMAT_EXTENSIBLE
    quint16 format_tag = 0;      // from "fmt "; of an extensible format, its sub-format's
    quint16 channels = 0;        // from "fmt "
    quint32 sample_rate = 0;     // from "fmt "
    quint16 block_align = 0;     // from "fmt "
    quint16 bits_per_sample = 0; // from "fmt ": the size of a sample's container
    quint16 valid_bits = 0;      // of an extensible format: the bits in use
    bool has_data = false;       // "data" found
    int data_chunks = 0;         // "data" chunks found; the converter reads the last
    qint64 data_offset = 0;      // where the audio starts
    quint64 riff_size = 0;       // declared size of the RIFF body
    quint64 data_size = 0;       // declared bytes of audio
    qint64 file_size = 0;        // the file's real length

    // The placeholder sizes a writer puts in the header while it writes and
    // replaces with the real ones when it finishes.
    bool holds_placeholder_sizes() const;
    // Whether one frame of audio is exactly block_align bytes, as for PCM,
    // IEEE float, A-law and mu-law. Of a compressed format (ADPCM, say)
    // block_align is the size of a block of many frames.
    bool frame_is_block_align() const;
    // An RF64 file whose "ds64" still gives no audio while audio follows its
    // "data" chunk: what a writer leaves when it is cut off before it fills
    // in the sizes. The converter reads none of that audio.
    bool sizes_never_written() const;
    // The decoder that reads integer PCM whose samples sit in containers
    // bigger than the sample size that the header declares (24 bits in
    // 4-byte containers, 16 valid bits in 3-byte ones, ...): "pcm_s16le",
    // "pcm_s24le" or "pcm_s32le", by the container's size. The converter
    // picks its decoder by the declared size, not the container's, and
    // misreads such samples; told the container's decoder, it reads the
    // words as stored, left-justified. Empty when the container fits the
    // declared size, which the converter reads right on its own.
    QString container_decoder() const;
};

// Reads the header of the WAV file at path. On failure returns false and puts
// a short reason (not a WAV file, shorter than a WAV header, no format or
// audio chunk before its end, the system's text when it cannot be opened)
// into *problem.
bool read_wav_header(const QString &path, WavHeader *header, QString *problem);
