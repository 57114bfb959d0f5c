#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <stdexcept>

// Raised by the ConversionThread constructor when the input directory cannot
// be listed. message() carries the operating system's reason and names the
// directory; no object exists afterwards, so nothing can be started.
class DirectoryListingError : public std::runtime_error
{
public:
    explicit DirectoryListingError(const QString &message);
    QString message() const;

private:
    QString m_message;
};

// One conversion of an SD card folder: lists the card's .WAV files on the
// caller's thread, then (in run(), on its own thread) extracts every named
// track from every file with the converter program, joins each track's
// pieces, names the results after the tracks and removes the pieces.
class ConversionThread : public QThread
{
    Q_OBJECT

public:
    struct NamedTrack
    {
        int track_index;    // 0-based; the track number is track_index + 1
        QString track_name; // trimmed, never empty
    };

    // Throws DirectoryListingError when input_dir cannot be listed.
    ConversionThread(const QString &input_dir, const QString &output_dir,
                     const QStringList &track_inputs, const QString &ffmpeg_path);
    ~ConversionThread() override;

    // Asks run() to stop before its next extraction. Never waits and never
    // ends a running child process. Returns false when the stop comes too
    // late to take effect: the run has already committed to completing (its
    // track files are then its result, and it ends with "Conversion
    // complete!") or has failed (its files stay, as its "Error: " line
    // says). A repeated stop returns true again.
    bool stop();

    // Fixed by the constructor; read-only afterwards.
    const QString input_dir;
    const QString output_dir;
    const QStringList track_inputs;
    const QString ffmpeg_path;

    const QStringList &wav_files() const { return m_wav_files; }
    const QList<NamedTrack> &named_tracks() const { return m_named_tracks; }
    int total_work() const { return m_total_work; }
    // Extractions completed; read it once the thread has ended.
    int processed_work() const { return m_processed_work; }
    // Whether a stop has taken effect.
    bool stop_requested() const { return m_state.load() == RunState::stop_requested; }

Q_SIGNALS:
    void output_signal(const QString &text);
    void progress_signal(int value);

protected:
    void run() override;

private:
    void concatenate_tracks();
    void rename_tracks();
    void cleanup_temporary_files();
    // Every failure ends here: leaves `running`, then reports the text.
    void end_failed(const QString &text);

    // Path of the piece of one SD card file and one named track.
    QString temporary_file_path(const QString &wav_file, const NamedTrack &track) const;

    // The one state that the window's stop() and the worker's end share:
    // whichever moves it away from `running` first wins, so a stop can never
    // both take effect and come after the run has completed or failed.
    enum class RunState
    {
        running,
        stop_requested,
        completing,
        failed
    };
    std::atomic<RunState> m_state{RunState::running};
    QStringList m_wav_files;
    QList<NamedTrack> m_named_tracks;
    int m_total_work = 0;
    int m_processed_work = 0; // touched by the worker thread only
    // Bytes of audio in each track's checked pieces, by track index: what its
    // concatenated track must hold. Worker thread only.
    QHash<int, quint64> m_pieces_audio_bytes;
};
