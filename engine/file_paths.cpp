/*
 * Builds and lists paths for the engine and window: texts are joined as typed, converted to the
 * file system's native form (wide on Windows, Qt's file-name encoding elsewhere) and listed
 * through std::filesystem, so a failure carries the system's reason.
 */
#include "engine/file_paths.h"

#include <QByteArray>
#include <QFile>

#include <system_error>

QString join_path(const QString &directory, const QString &name)
{
    if (directory.endsWith(QLatin1Char('/')))
        return directory + name;
    return directory + QLatin1Char('/') + name;
}

std::filesystem::path to_fs_path(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString from_fs_name(const std::filesystem::path &name)
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(name.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(name.native()));
#endif
}

bool list_entry_names(const QString &directory, QStringList *names, QString *error)
{
    std::error_code ec;
    std::filesystem::directory_iterator entry(to_fs_path(directory), ec);
    const std::filesystem::directory_iterator end;
    // increment(ec) reports an error in ec rather than throwing; the loop then stops, and names
    // keeps any entries read before the error.
    for (; !ec && entry != end; entry.increment(ec))
        names->append(from_fs_name(entry->path().filename()));
    if (ec) {
        *error = QString::fromLocal8Bit(ec.message());
        return false;
    }
    return true;
}
