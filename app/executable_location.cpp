#include "app/executable_location.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#if defined(Q_OS_LINUX)
#include <sys/auxv.h>
#include <unistd.h>

#include <cstdlib>
#elif defined(Q_OS_MACOS)
#include <mach-o/dyld.h>

#include <climits>
#include <cstdlib>
#include <vector>
#elif defined(Q_OS_WIN)
#include <qt_windows.h>

#include <vector>
#endif

namespace {

struct ExecutableLocation
{
    QString program_directory;
    QString reported_directory;
};

// Everything before the last "/"; the root directory keeps its "/".
QString directory_part(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

#if defined(Q_OS_LINUX) || defined(Q_OS_MACOS)
QString canonical_path(const QByteArray &path)
{
    QString result;
    if (char *resolved = ::realpath(path.constData(), nullptr)) {
        result = QFile::decodeName(resolved);
        std::free(resolved);
    }
    return result;
}
#endif

#if defined(Q_OS_LINUX)
ExecutableLocation locate()
{
    ExecutableLocation location;
    const QString canonical_executable = canonical_path("/proc/self/exe");
    location.program_directory = directory_part(canonical_executable);
    location.reported_directory = location.program_directory;

    // The path the process was started with (as handed to execve), so that a
    // start through a symbolic link reports the link's directory.
    const auto *started_as = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
    if (!started_as || !*started_as)
        return location;
    QByteArray reported(started_as);
    if (!reported.startsWith('/')) {
        // Still the working directory the process started in: this runs
        // before main() can change it.
        char *cwd = ::getcwd(nullptr, 0);
        if (!cwd)
            return location;
        QByteArray directory(cwd);
        std::free(cwd);
        if (!directory.endsWith('/'))
            directory += '/';
        reported.prepend(directory);
    }
    // Trust it only while it still names the running program (a program
    // started through the dynamic loader by hand reports the loader).
    if (canonical_path(reported) == canonical_executable)
        location.reported_directory = directory_part(QFile::decodeName(reported));
    return location;
}
#elif defined(Q_OS_MACOS)
ExecutableLocation locate()
{
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0)
        return {};
    const QByteArray reported(buffer.data());
    return {directory_part(canonical_path(reported)), directory_part(QFile::decodeName(reported))};
}
#elif defined(Q_OS_WIN)
ExecutableLocation locate()
{
    std::vector<wchar_t> buffer(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    const QString reported =
        QDir::fromNativeSeparators(QString::fromWCharArray(buffer.data(), int(length)));
    return {directory_part(QFileInfo(reported).canonicalFilePath()), directory_part(reported)};
}
#endif

const ExecutableLocation &location()
{
    static const ExecutableLocation fixed = locate();
    return fixed;
}

// Fix both directories while the process starts, before anything can change
// the working directory.
[[maybe_unused]] const bool fixed_at_start = (location(), true);

} // namespace

QString program_directory()
{
    return location().program_directory;
}

QString reported_executable_directory()
{
    return location().reported_directory;
}
