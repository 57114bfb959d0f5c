#include "engine/conversion_thread.h"

#include "engine/file_paths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#if defined(Q_OS_LINUX)
#include <fcntl.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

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

// The number of channels that a WAV file declares in its format chunk, or 0
// when the file does not read as one (the converter then judges it).
int declared_channel_count(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray head = file.read(12);
    if (head.size() < 12 || head.mid(8, 4) != "WAVE" ||
        !(head.startsWith("RIFF") || head.startsWith("RF64") || head.startsWith("BW64")))
        return 0;
    qint64 at = 12;
    for (int chunk = 0; chunk < 64 && file.seek(at); ++chunk) {
        const QByteArray header = file.read(8);
        if (header.size() < 8 || header.startsWith("data"))
            return 0;
        const quint32 size = qFromLittleEndian<quint32>(header.constData() + 4);
        if (header.startsWith("fmt ")) {
            const QByteArray format = file.read(4);
            return format.size() < 4 ? 0 : qFromLittleEndian<quint16>(format.constData() + 2);
        }
        at += 8 + static_cast<qint64>(size) + (size & 1);
    }
    return 0;
}

struct ChildResult
{
    bool succeeded = false;
    QString standard_error;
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

// Runs the converter with an argument vector (no shell) and waits for its
// end without a time-out. Both output channels are read while it runs, so a
// chatty child never blocks; it shares the application's own standard input.
ChildResult run_converter(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= 0x08000000; // CREATE_NO_WINDOW
    });
#endif
    process.start();
    if (!process.waitForStarted(-1)) {
        // Qt's text gives the reason (behind the name of the exec call that
        // failed) but not the program; name the program instead.
        QString reason = process.errorString();
        reason.remove(QRegularExpression(QStringLiteral("^exec[a-z]*: ")));
        throw Failure{path_failure(reason, program)};
    }
    process.waitForFinished(-1);

    ChildResult result;
    result.succeeded = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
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
        // Only the concatenated track itself may already answer to the new
        // name: the same name, or on a file system that ignores letter case
        // a name that differs only in case.
        const bool same_file = !fs::is_symlink(target) && fs::equivalent(from, to, error);
        if (!same_file) {
            throw Failure{rename_failure(system_text(std::make_error_code(std::errc::file_exists)),
                                         old_path, new_path)};
        }
        if (from.filename() != to.filename()) {
            fs::rename(from, to, error);
            if (error)
                throw Failure{rename_failure(system_text(error), old_path, new_path)};
        }
        return;
    }
    error = rename_no_replace(from, to);
    if (error)
        throw Failure{rename_failure(system_text(error), old_path, new_path)};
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
        const QString name = track_inputs.at(index).trimmed();
        if (!name.isEmpty())
            m_named_tracks.append({index, name});
    }
    const int named = static_cast<int>(m_named_tracks.size());
    m_total_work = named * static_cast<int>(m_wav_files.size()) + named;
    m_processed_work = 0;
}

ConversionThread::~ConversionThread() = default;

void ConversionThread::stop()
{
    m_stop_requested.store(true);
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
            if (m_stop_requested.load())
                break;
            const QString input_file = join_path(input_dir, wav_file);
            // The converter turns a channel that the file does not have into
            // silence and reports success; a silent track file must not pass
            // for a converted one.
            const int channel_count = declared_channel_count(input_file);
            for (const NamedTrack &track : std::as_const(m_named_tracks)) {
                if (m_stop_requested.load())
                    break;
                if (channel_count > 0 && track.track_index >= channel_count) {
                    throw Failure{QStringLiteral("Error processing ") + wav_file +
                                  QStringLiteral(": the file has %1 channels, so it holds no "
                                                 "track %2")
                                      .arg(channel_count)
                                      .arg(track.track_index + 1)};
                }
                const QString output_file = temporary_file_path(wav_file, track);
                const ChildResult result = run_converter(
                    ffmpeg_path,
                    {QStringLiteral("-hide_banner"), QStringLiteral("-i"), input_file,
                     QStringLiteral("-filter_complex"),
                     QStringLiteral("pan=1c|c0=c") + QString::number(track.track_index),
                     QStringLiteral("-acodec"), QStringLiteral("pcm_s32le"), QStringLiteral("-ac"),
                     QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("48000"),
                     output_file});
                if (!result.succeeded) {
                    throw Failure{QStringLiteral("Error processing ") + wav_file +
                                  QStringLiteral(": ") + result.standard_error.trimmed()};
                }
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

        if (m_stop_requested.load()) {
            // The window clears the output directory once the thread has ended.
            Q_EMIT output_signal(
                QStringLiteral("Conversion stopped. Output directory cleaned up."));
            return;
        }
        concatenate_tracks();
        rename_tracks();
        cleanup_temporary_files();
        Q_EMIT progress_signal(100);
        Q_EMIT output_signal(QStringLiteral("Conversion complete!"));
    } catch (const Failure &failure) {
        Q_EMIT output_signal(QStringLiteral("Error: ") + failure.text);
    } catch (const std::exception &exception) {
        Q_EMIT output_signal(QStringLiteral("Error: ") + QString::fromLocal8Bit(exception.what()));
    } catch (...) {
        // Nothing may cross the thread boundary.
        Q_EMIT output_signal(QStringLiteral("Error: unexpected failure"));
    }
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

        // The concat demuxer's list: one quoted path per SD card file, each
        // single quote written as '\'' (close, escaped quote, reopen). The
        // bytes are the file system's own, as the converter opens them as is.
        // The demuxer takes a relative path as relative to the list file, not
        // to the working directory, so a relative one is made absolute.
        QByteArray list;
        for (const QString &wav_file : std::as_const(m_wav_files)) {
            QString quoted = temporary_file_path(wav_file, track);
            if (QDir::isRelativePath(quoted))
                quoted = QDir::currentPath() + QLatin1Char('/') + quoted;
            quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
            list += QFile::encodeName(QStringLiteral("file '") + quoted + QStringLiteral("'\n"));
        }
        QFile list_file(temp_file_list_path);
        if (!list_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            throw Failure{path_failure(list_file.errorString(), temp_file_list_path)};
        if (list_file.write(list) != list.size() || !list_file.flush())
            throw Failure{path_failure(list_file.errorString(), temp_file_list_path)};
        list_file.close();

        const ChildResult result = run_converter(
            ffmpeg_path, {QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"),
                          QStringLiteral("0"), QStringLiteral("-i"), temp_file_list_path,
                          QStringLiteral("-c"), QStringLiteral("copy"), concatenated_path});
        if (!result.succeeded) {
            throw Failure{QStringLiteral("Error concatenating track ") +
                          QString::number(track_number) + QStringLiteral(": ") +
                          result.standard_error.trimmed()};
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

        // Counted before the existence test: a skipped track keeps its number.
        int &count = name_count[track.track_name];
        ++count;
        const QString new_file_name = count == 1 ? track.track_name + QStringLiteral(".wav")
                                                 : track.track_name + QLatin1Char('-') +
                                                       two_digits(count) + QStringLiteral(".wav");
        const QString new_path = join_path(output_dir, new_file_name);

        std::error_code error;
        if (!entry_exists(old_path, error)) {
            if (error)
                throw Failure{path_failure(system_text(error), old_path)};
            continue;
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
