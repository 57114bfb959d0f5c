#pragma once

#include <QString>
#include <QtGlobal>

// What the header of a WAV file (RIFF, or RF64/BW64 past 4 GiB) declares,
// read from its chunk headers only: the audio itself is never read, so a
// check costs a few small reads whatever the size of the file.
struct WavHeader
{
    bool rf64 = false;       // "RF64" or "BW64": the sizes come from "ds64"
    bool has_ds64 = false;   // an RF64 file without it was never finished
    bool has_format = false; // "fmt " found, before or after "data"
    quint16 format_tag = 0;  // from "fmt "; of an extensible format, its sub-format's
    quint16 channels = 0;    // from "fmt "
    quint32 sample_rate = 0; // from "fmt "
    quint16 block_align = 0; // from "fmt "
    bool has_data = false;   // "data" found
    qint64 data_offset = 0;  // where the audio starts
    quint64 riff_size = 0;   // declared size of the RIFF body
    quint64 data_size = 0;   // declared bytes of audio
    qint64 file_size = 0;    // the file's real length

    // The placeholder sizes a writer puts in the header while it writes and
    // replaces with the real ones when it finishes.
    bool holds_placeholder_sizes() const;
    // Whether one frame of audio is exactly block_align bytes, as for PCM,
    // IEEE float, A-law and mu-law. Of a compressed format (ADPCM, say)
    // block_align is the size of a block of many frames.
    bool frame_is_block_align() const;
};

// Reads the header of the WAV file at path. On failure returns false and puts
// a short reason ("not a WAV file", the system's text when it cannot be
// opened, ...) into *problem.
bool read_wav_header(const QString &path, WavHeader *header, QString *problem);
