#include "engine/conversion_thread.h"

#include "engine/file_paths.h"
#include "engine/wav_header.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#if defined(Q_OS_LINUX)
#include <fcntl.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

// The last line of every conversion whose stop took effect.
QString stopped_line()
{
    return QStringLiteral("Conversion stopped. Output directory cleaned up.");
}

// A failure that ends the conversion; run() logs it behind "Error: ".
struct Failure
{
    QString text;
};

QString system_text(const std::error_code &error)
{
    return QString::fromLocal8Bit(error.message());
}

// The operating system's reason, then the path it concerns.
QString path_failure(const QString &reason, const QString &path)
{
    return reason + QStringLiteral(": '") + path + QLatin1Char('\'');
}

QString rename_failure(const QString &reason, const QString &from, const QString &to)
{
    return reason + QStringLiteral(": '") + from + QStringLiteral("' -> '") + to +
           QLatin1Char('\'');
}

QString two_digits(int number)
{
    return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
}

// Sorts by Unicode code point. QString's own comparison goes by UTF-16 code
// unit, which puts characters beyond U+FFFF before U+E000..U+FFFF.
void sort_by_code_point(QStringList &names)
{
    QList<std::pair<QList<uint>, QString>> keyed;
    keyed.reserve(names.size());
    for (const QString &name : std::as_const(names))
        keyed.append({name.toUcs4(), name});
    std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
        return std::lexicographical_compare(a.first.cbegin(), a.first.cend(), b.first.cbegin(),
                                            b.first.cend());
    });
    names.clear();
    for (const auto &entry : std::as_const(keyed))
        names.append(entry.second);
}

// A control character (a line break pasted with two lines of text, a tab
// kept in the settings, a C1 control such as NEL) or a line or paragraph
// separator has no place in a file name; each becomes a space.
QString track_name_for_file(QString text)
{
    for (QChar &character : text) {
        switch (character.category()) {
        case QChar::Other_Control:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            character = QLatin1Char(' ');
            break;
        default:
            break;
        }
    }
    return text;
}

QStringList list_sd_card_files(const QString &directory)
{
    QStringList names;
    QString reason;
    if (!list_entry_names(directory, &names, &reason))
        throw DirectoryListingError(path_failure(reason, directory));
    // Only the last four characters are looked at, case-sensitively.
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const QString &name) {
                                   return !name.endsWith(QLatin1String(".WAV"), Qt::CaseSensitive);
                               }),
                names.end());
    sort_by_code_point(names);
    return names;
}

struct ChildResult
{
    bool succeeded = false;
    bool crashed = false;
    int exit_code = 0;
    QString standard_error;

    // Why the converter failed: its own words, or how it ended when it said
    // nothing.
    QString failure_reason() const
    {
        const QString said = standard_error.trimmed();
        if (!said.isEmpty())
            return said;
        if (crashed)
            return QStringLiteral("the converter crashed");
        return QStringLiteral("the converter exited with code %1").arg(exit_code);
    }
};

QString decode_output(const QByteArray &bytes)
{
    // Bytes that are not valid in the locale's encoding become U+FFFD: what a
    // converter prints (a tag in another encoding, say) never turns a
    // successful run into a failure.
    QString text = QString::fromLocal8Bit(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Why a program could not be started. Qt words this differently from one
// version to the next, so the reason is asked of the file system first and
// Qt's text serves only when the file looks startable.
QString start_failure_reason(const QString &program, const QString &qt_text)
{
    std::error_code error;
    const fs::file_status status = fs::status(to_fs_path(program), error);
    if (error)
        return system_text(error);
    if (fs::is_directory(status))
        return system_text(std::make_error_code(std::errc::permission_denied));
#ifdef Q_OS_UNIX
    if (::access(QFile::encodeName(program).constData(), X_OK) != 0)
        return system_text(std::error_code(errno, std::generic_category()));
#endif
    return qt_text;
}

// Runs the converter with an argument vector (no shell) and waits for its
// end without a time-out. Both output channels are read while it runs, so a
// chatty child never blocks. Its standard input is the null device: the
// converter reads keys from standard input ("q" ends a run early and still
// exits 0, a prompt would wait for an answer), and with the application's
// own input closed the first file it opens would become that input.
ChildResult run_converter(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= 0x08000000; // CREATE_NO_WINDOW
    });
#endif
    process.start();
    if (!process.waitForStarted(-1))
        throw Failure{path_failure(start_failure_reason(program, process.errorString()), program)};
    process.waitForFinished(-1);

    ChildResult result;
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.exit_code = process.exitCode();
    result.succeeded = !result.crashed && result.exit_code == 0;
    process.readAllStandardOutput(); // captured, not used
    result.standard_error = decode_output(process.readAllStandardError());
    return result;
}

// Removes the entry at path; a missing entry is a failure too.
std::error_code remove_entry(const QString &path)
{
    std::error_code error;
    if (!fs::remove(to_fs_path(path), error) && !error)
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    return error;
}

// The entry at path itself (a link is not followed). A missing entry is no
// failure: its type is then not_found.
fs::file_status entry_status(const fs::path &path, std::error_code &error)
{
    const fs::file_status status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found)
        error.clear();
    return status;
}

// Whether an entry (of any type, a dangling link included) exists at path.
bool entry_exists(const QString &path, std::error_code &error)
{
    const fs::file_status status = entry_status(to_fs_path(path), error);
    return !error && fs::exists(status);
}

// Gives `from` the name `to` unless an entry named `to` already exists,
// atomically where the platform can.
std::error_code rename_no_replace(const fs::path &from, const fs::path &to)
{
#if defined(Q_OS_LINUX) && defined(RENAME_NOREPLACE)
    // EINVAL, ENOSYS or ENOTSUP: this file system cannot refuse atomically;
    // check, then rename, below.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return std::error_code(errno, std::generic_category());
#elif defined(Q_OS_MACOS)
    if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0)
        return {};
    if (errno != ENOTSUP && errno != EINVAL)
        return std::error_code(errno, std::generic_category());
#elif defined(Q_OS_WIN)
    // Without MOVEFILE_REPLACE_EXISTING the move never replaces an entry.
    if (::MoveFileExW(from.c_str(), to.c_str(), 0))
        return {};
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
#endif
    std::error_code error;
    const fs::file_status status = entry_status(to, error);
    if (error)
        return error;
    if (fs::exists(status))
        return std::make_error_code(std::errc::file_exists);
    fs::rename(from, to, error);
    return error;
}

bool holds_separator(const QString &name)
{
    if (name.contains(QLatin1Char('/')) || name.contains(QChar(u'\0')))
        return true;
#ifdef Q_OS_WIN
    if (name.contains(QLatin1Char('\\')))
        return true;
#endif
    return false;
}

// Renames a concatenated track to its track file, never replacing another
// entry and never leaving the output directory.
void give_track_name(const QString &old_path, const QString &new_path, const QString &track_name)
{
    if (holds_separator(track_name)) {
        throw Failure{rename_failure(QStringLiteral("Track name must not hold a path separator"),
                                     old_path, new_path)};
    }
    const fs::path from = to_fs_path(old_path);
    const fs::path to = to_fs_path(new_path);

    std::error_code error;
    const fs::file_status target = entry_status(to, error);
    if (error)
        throw Failure{rename_failure(system_text(error), old_path, new_path)};
    if (fs::exists(target)) {
        if (from.filename() == to.filename())
            return; // the track is named after its own concatenated track
        // Only the concatenated track itself may already answer to the new
        // name, on a file system that ignores letter case under a name that
        // differs only in case. The same file under a second name (a hard
        // link) is another entry, and renaming onto it would do nothing, so
        // the file must have no other name.
        const bool same_entry = !fs::is_symlink(target) && fs::equivalent(from, to, error) &&
                                fs::hard_link_count(from, error) == 1;
        if (!same_entry) {
            throw Failure{rename_failure(system_text(std::make_error_code(std::errc::file_exists)),
                                         old_path, new_path)};
        }
        fs::rename(from, to, error);
        if (error)
            throw Failure{rename_failure(system_text(error), old_path, new_path)};
        return;
    }
    error = rename_no_replace(from, to);
    if (error)
        throw Failure{rename_failure(system_text(error), old_path, new_path)};
}

// Throws unless the path is free: the converter must never meet an existing
// output (it would ask whether to replace it), and nothing that stands in the
// output directory, a link included, may be written through or replaced.
void require_free_path(const QString &path, const QString &failure_prefix)
{
    std::error_code error;
    const bool taken = entry_exists(path, error);
    if (error)
        throw Failure{failure_prefix + path_failure(system_text(error), path)};
    if (taken) {
        throw Failure{
            failure_prefix +
            path_failure(system_text(std::make_error_code(std::errc::file_exists)), path)};
    }
}

// What a successful converter run left at path, checked from the header and
// the file's length: an exit status of 0 does not prove that the trailer was
// written (a full disk at the end of a run still exits 0). Returns the bytes
// of audio the file holds; throws with what is wrong otherwise.
quint64 checked_audio_bytes(const QString &path, const QString &failure_prefix,
                            const ChildResult &result)
{
    const auto fail = [&](const QString &problem) {
        const QString said = result.standard_error.trimmed();
        return Failure{failure_prefix + problem +
                       (said.isEmpty() ? QString() : QLatin1Char('\n') + said)};
    };
    std::error_code error;
    const fs::file_status status = entry_status(to_fs_path(path), error);
    if (error)
        throw fail(path_failure(system_text(error), path));
    if (status.type() == fs::file_type::not_found)
        throw fail(QStringLiteral("the converter reported success but wrote no file '") + path +
                   QLatin1Char('\''));
    if (status.type() != fs::file_type::regular)
        throw fail(QLatin1Char('\'') + path + QStringLiteral("' is not a regular file"));

    WavHeader header;
    QString problem;
    if (!read_wav_header(path, &header, &problem))
        throw fail(QLatin1Char('\'') + path + QStringLiteral("' cannot be read as WAV: ") +
                   problem);
    if (header.holds_placeholder_sizes()) {
        throw fail(QLatin1Char('\'') + path +
                   QStringLiteral("' was left unfinished: its header still holds the placeholder "
                                  "sizes of a file being written"));
    }
    if (!header.has_data)
        throw fail(QLatin1Char('\'') + path + QStringLiteral("' holds no audio"));
    const quint64 length = static_cast<quint64>(header.file_size);
    if (header.riff_size + 8 != length) {
        throw fail(QStringLiteral("'%1' is %2 bytes long, but its header gives %3")
                       .arg(path)
                       .arg(length)
                       .arg(header.riff_size + 8));
    }
    const quint64 stored = length - static_cast<quint64>(header.data_offset);
    if (header.data_size > stored) {
        throw fail(QStringLiteral("'%1' holds %2 bytes of audio, but its header gives %3")
                       .arg(path)
                       .arg(stored)
                       .arg(header.data_size));
    }
    return header.data_size;
}

// The bytes of audio that one track of an SD card file makes in its piece
// (32-bit mono, one sample per frame), or 0 when the card file's header does
// not tell for sure: another sample rate (resampled), a format whose frames
// are not block_align bytes each (ADPCM packs many frames into a block), or
// sizes that are missing or larger than the file, which the converter reads
// to the end.
quint64 expected_piece_bytes(const WavHeader &card)
{
    if (!card.has_format || !card.has_data || !card.frame_is_block_align() ||
        card.block_align == 0 || card.sample_rate != 48000 || card.holds_placeholder_sizes() ||
        card.data_size == 0 || card.data_size % card.block_align != 0 ||
        card.data_size > static_cast<quint64>(card.file_size - card.data_offset))
        return 0;
    return card.data_size / card.block_align * 4;
}

} // namespace

DirectoryListingError::DirectoryListingError(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message)
{
}

QString DirectoryListingError::message() const
{
    return m_message;
}

ConversionThread::ConversionThread(const QString &input_dir_, const QString &output_dir_,
                                   const QStringList &track_inputs_, const QString &ffmpeg_path_)
    : QThread(nullptr), input_dir(input_dir_), output_dir(output_dir_), track_inputs(track_inputs_),
      ffmpeg_path(ffmpeg_path_)
{
    m_wav_files = list_sd_card_files(input_dir);
    for (int index = 0; index < track_inputs.size(); ++index) {
        // trimmed() strips every Unicode White_Space character, not only blanks.
        const QString name = track_name_for_file(track_inputs.at(index)).trimmed();
        if (!name.isEmpty())
            m_named_tracks.append({index, name});
    }
    const int named = static_cast<int>(m_named_tracks.size());
    m_total_work = named * static_cast<int>(m_wav_files.size()) + named;
    m_processed_work = 0;
}

ConversionThread::~ConversionThread() = default;

bool ConversionThread::stop()
{
    RunState state = RunState::running;
    if (m_state.compare_exchange_strong(state, RunState::stop_requested))
        return true;
    return state == RunState::stop_requested;
}

QString ConversionThread::temporary_file_path(const QString &wav_file,
                                              const NamedTrack &track) const
{
    const QString output_prefix = wav_file.chopped(4);
    return join_path(output_dir, output_prefix + QLatin1Char('-') +
                                     two_digits(track.track_index + 1) + QStringLiteral(".wav"));
}

void ConversionThread::run()
{
    try {
        if (m_wav_files.isEmpty())
            throw Failure{QStringLiteral("No WAV files found in the input directory.")};
        if (m_named_tracks.isEmpty()) {
            throw Failure{QStringLiteral("No tracks have been named. Please provide track names "
                                         "before starting the conversion.")};
        }

        for (const QString &wav_file : std::as_const(m_wav_files)) {
            if (stop_requested())
                break;
            const QString input_file = join_path(input_dir, wav_file);
            const QString failure_prefix =
                QStringLiteral("Error processing ") + wav_file + QStringLiteral(": ");
            // The converter turns a channel that the file does not have into
            // silence and reports success; a silent track file must not pass
            // for a converted one. A file whose header cannot be read cannot
            // be checked (and the converter reads an AIFF file, or a
            // big-endian RIFX one as little-endian, without complaint), so
            // it ends the run before any of its tracks is extracted.
            WavHeader card;
            QString unreadable;
            if (!read_wav_header(input_file, &card, &unreadable)) {
                throw Failure{failure_prefix + QStringLiteral("the file cannot be read as WAV: ") +
                              unreadable};
            }
            if (card.data_chunks > 1) {
                throw Failure{failure_prefix +
                              QStringLiteral("the file holds more than one audio chunk "
                                             "(\"data\"), and the converter would read only "
                                             "the last of them")};
            }
            if (card.sizes_never_written()) {
                throw Failure{failure_prefix +
                              QStringLiteral("the file's sizes were never written (its "
                                             "recording was cut off before the file was "
                                             "finished), so the converter would read none of "
                                             "its audio")};
            }
            const int channel_count = card.has_format ? card.channels : 0;
            const quint64 piece_bytes = expected_piece_bytes(card);
            // Samples in containers bigger than their declared size are
            // decoded by the container; every other card file keeps the
            // plain command line.
            QStringList input_options;
            const QString decoder = card.container_decoder();
            if (!decoder.isEmpty())
                input_options = {QStringLiteral("-c:a"), decoder};
            for (const NamedTrack &track : std::as_const(m_named_tracks)) {
                if (stop_requested())
                    break;
                if (channel_count > 0 && track.track_index >= channel_count) {
                    throw Failure{
                        failure_prefix +
                        (channel_count == 1
                             ? QStringLiteral("the file has 1 channel")
                             : QStringLiteral("the file has %1 channels").arg(channel_count)) +
                        QStringLiteral(", so it holds no track %1").arg(track.track_index + 1)};
                }
                const QString output_file = temporary_file_path(wav_file, track);
                require_free_path(output_file, failure_prefix);
                const ChildResult result = run_converter(
                    ffmpeg_path,
                    QStringList{QStringLiteral("-hide_banner")} + input_options +
                        QStringList{
                            QStringLiteral("-i"), input_file, QStringLiteral("-filter_complex"),
                            QStringLiteral("pan=1c|c0=c") + QString::number(track.track_index),
                            QStringLiteral("-acodec"), QStringLiteral("pcm_s32le"),
                            QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
                            QStringLiteral("48000"), output_file});
                if (!result.succeeded)
                    throw Failure{failure_prefix + result.failure_reason()};
                const quint64 written = checked_audio_bytes(output_file, failure_prefix, result);
                if (piece_bytes != 0 && written != piece_bytes) {
                    throw Failure{failure_prefix +
                                  QStringLiteral("'%1' holds %2 bytes of audio, expected %3 (the "
                                                 "whole of track %4)")
                                      .arg(output_file)
                                      .arg(written)
                                      .arg(piece_bytes)
                                      .arg(track.track_index + 1)};
                }
                m_pieces_audio_bytes[track.track_index] += written;
                ++m_processed_work;
                // Quotient first, then the product, truncated: 29 of 50 gives 57.
                const int percent_complete =
                    static_cast<int>(static_cast<double>(m_processed_work) /
                                     static_cast<double>(m_total_work) * 100.0);
                Q_EMIT progress_signal(percent_complete);
                Q_EMIT output_signal(QStringLiteral("Processed ") + wav_file +
                                     QStringLiteral(" track ") +
                                     QString::number(track.track_index + 1));
            }
        }

        if (stop_requested()) {
            // The window clears the output directory once the thread has ended.
            Q_EMIT output_signal(stopped_line());
            return;
        }
        concatenate_tracks();
        rename_tracks();
        cleanup_temporary_files();
        // The later steps run to their end whatever happens, but the window
        // empties the output directory after every stop that takes effect:
        // a stopped conversion must not claim to be complete. Committing to
        // completion and a stop exclude each other, so a stop that comes
        // after this point is refused and leaves the track files alone.
        RunState state = RunState::running;
        if (!m_state.compare_exchange_strong(state, RunState::completing)) {
            Q_EMIT output_signal(stopped_line());
            return;
        }
        Q_EMIT progress_signal(100);
        Q_EMIT output_signal(QStringLiteral("Conversion complete!"));
    } catch (const Failure &failure) {
        end_failed(failure.text);
    } catch (const std::exception &exception) {
        end_failed(QString::fromLocal8Bit(exception.what()));
    } catch (...) {
        // Nothing may cross the thread boundary.
        end_failed(QStringLiteral("unexpected failure"));
    }
}

void ConversionThread::end_failed(const QString &text)
{
    // A failed run has ended too: a stop that comes after this is too late
    // and must not empty the output directory, whose files the error line
    // promises to keep. A stop that took effect before the failure stays.
    RunState state = RunState::running;
    m_state.compare_exchange_strong(state, RunState::failed);
    Q_EMIT output_signal(QStringLiteral("Error: ") + text);
    // The stop took effect first, so the window empties the output directory
    // all the same: the last line must say so, not promise that the files
    // stay.
    if (state == RunState::stop_requested)
        Q_EMIT output_signal(stopped_line());
}

void ConversionThread::concatenate_tracks()
{
    const int total_concatenations = static_cast<int>(m_named_tracks.size());
    int processed_concatenations = 0;
    const QString temp_file_list_path = join_path(output_dir, QStringLiteral("temp_file_list.txt"));

    for (const NamedTrack &track : std::as_const(m_named_tracks)) {
        const int track_number = track.track_index + 1;
        const QString concatenated_path =
            join_path(output_dir,
                      QStringLiteral("TRACK-") + two_digits(track_number) + QStringLiteral(".wav"));

        const QString failure_prefix = QStringLiteral("Error concatenating track ") +
                                       QString::number(track_number) + QStringLiteral(": ");
        require_free_path(concatenated_path, failure_prefix);

        // The concat demuxer's list: one quoted path per SD card file, each
        // single quote written as '\'' (close, escaped quote, reopen). The
        // bytes are the file system's own, as the converter opens them as is.
        // The demuxer takes a relative path as relative to the list file, not
        // to the working directory, so a relative one is made absolute.
        QByteArray list;
        const quint64 pieces_bytes = m_pieces_audio_bytes.value(track.track_index);
        for (const QString &wav_file : std::as_const(m_wav_files)) {
            QString quoted = temporary_file_path(wav_file, track);
            if (QDir::isRelativePath(quoted))
                quoted = QDir::currentPath() + QLatin1Char('/') + quoted;
            quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
            list += QFile::encodeName(QStringLiteral("file '") + quoted + QStringLiteral("'\n"));
        }
        // Made afresh and exclusively: whatever stands at this path (a link
        // to a file elsewhere, say) is never written through or replaced.
        QFile list_file(temp_file_list_path);
        if (!list_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Text))
            throw Failure{path_failure(list_file.errorString(), temp_file_list_path)};
        if (list_file.write(list) != list.size() || !list_file.flush())
            throw Failure{path_failure(list_file.errorString(), temp_file_list_path)};
        list_file.close();

        // "-rf64 auto": a track past 4 GiB of audio is written as RF64, whose
        // sizes do not stop at 32 bits; a shorter one stays a plain WAV.
        const ChildResult result = run_converter(
            ffmpeg_path, {QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"),
                          QStringLiteral("0"), QStringLiteral("-i"), temp_file_list_path,
                          QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-rf64"),
                          QStringLiteral("auto"), concatenated_path});
        if (!result.succeeded)
            throw Failure{failure_prefix + result.failure_reason()};
        const quint64 written = checked_audio_bytes(concatenated_path, failure_prefix, result);
        if (written != pieces_bytes) {
            throw Failure{failure_prefix +
                          QStringLiteral("'%1' holds %2 bytes of audio, expected %3 (its %4 "
                                         "pieces together)")
                              .arg(concatenated_path)
                              .arg(written)
                              .arg(pieces_bytes)
                              .arg(m_wav_files.size())};
        }
        if (const std::error_code error = remove_entry(temp_file_list_path))
            throw Failure{path_failure(system_text(error), temp_file_list_path)};

        ++processed_concatenations;
        Q_EMIT progress_signal(90 +
                               static_cast<int>(static_cast<double>(processed_concatenations) /
                                                static_cast<double>(total_concatenations) * 10.0));
        Q_EMIT output_signal(QStringLiteral("Concatenated track ") + QString::number(track_number));
    }
}

void ConversionThread::rename_tracks()
{
    const int total_renames = static_cast<int>(m_named_tracks.size());
    int processed_renames = 0;
    QHash<QString, int> name_count;

    for (const NamedTrack &track : std::as_const(m_named_tracks)) {
        const QString old_file_name =
            QStringLiteral("TRACK-") + two_digits(track.track_index + 1) + QStringLiteral(".wav");
        const QString old_path = join_path(output_dir, old_file_name);

        int &count = name_count[track.track_name];
        ++count;
        const QString new_file_name = count == 1 ? track.track_name + QStringLiteral(".wav")
                                                 : track.track_name + QLatin1Char('-') +
                                                       two_digits(count) + QStringLiteral(".wav");
        const QString new_path = join_path(output_dir, new_file_name);

        // A concatenated track that has gone since its join was checked
        // (removed from outside) ends the conversion: skipping it would let
        // the clean-up remove its pieces, the only audio of that track left.
        std::error_code error;
        if (!entry_exists(old_path, error)) {
            if (!error)
                error = std::make_error_code(std::errc::no_such_file_or_directory);
            throw Failure{rename_failure(system_text(error), old_path, new_path)};
        }
        give_track_name(old_path, new_path, track.track_name);

        ++processed_renames;
        Q_EMIT progress_signal(100 - static_cast<int>(static_cast<double>(processed_renames) /
                                                      static_cast<double>(total_renames) * 5.0));
        Q_EMIT output_signal(QStringLiteral("Renamed ") + old_file_name + QStringLiteral(" to ") +
                             new_file_name);
    }
}

void ConversionThread::cleanup_temporary_files()
{
    Q_EMIT output_signal(QStringLiteral("Cleaning up temporary files..."));
    for (const QString &wav_file : std::as_const(m_wav_files)) {
        for (const NamedTrack &track : std::as_const(m_named_tracks)) {
            const QString temp_file = temporary_file_path(wav_file, track);
            std::error_code error;
            if (entry_exists(temp_file, error))
                error = remove_entry(temp_file);
            if (error) {
                Q_EMIT output_signal(QStringLiteral("Error removing temporary file: ") +
                                     path_failure(system_text(error), temp_file));
            }
        }
    }
    Q_EMIT output_signal(QStringLiteral("Deleted temporary files"));
}
