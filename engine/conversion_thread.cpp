#include "engine/conversion_thread.h"

// Placeholder: the engine is being built.
DirectoryListingError::DirectoryListingError(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message)
{
}

QString DirectoryListingError::message() const { return m_message; }

ConversionThread::ConversionThread(const QString &input_dir_, const QString &output_dir_,
                                   const QStringList &track_inputs_, const QString &ffmpeg_path_)
    : input_dir(input_dir_), output_dir(output_dir_), track_inputs(track_inputs_),
      ffmpeg_path(ffmpeg_path_)
{
}

ConversionThread::~ConversionThread() = default;

void ConversionThread::stop() { m_stop_requested.store(true); }

void ConversionThread::run() {}
void ConversionThread::concatenate_tracks() {}
void ConversionThread::rename_tracks() {}
void ConversionThread::cleanup_temporary_files() {}
