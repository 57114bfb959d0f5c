#include "app/macos_resources.h"

#include "app/executable_location.h"
#include "app/utils.h"

#include <QDir>
#include <QFileInfo>

QStringList bundle_locations(const QString &reported_executable_dir, const QString &program_dir)
{
    // In a bundle E/.. is Contents, so the first candidate is
    // Contents/Resources. The ".." stays in the text on purpose.
    const QString resources = join_path(join_path(reported_executable_dir, QStringLiteral("..")),
                                        QStringLiteral("Resources"));
    return {resources, join_path(reported_executable_dir, QStringLiteral("assets")),
            join_path(resources, QStringLiteral("assets")),
            join_path(program_dir, QStringLiteral("assets"))};
}

bool initialize_macos_resources(const QStringList &candidates)
{
    for (const QString &candidate : candidates) {
        // Both tests follow links: a link to a directory counts, a dangling
        // link or an entry that cannot be examined does not.
        const QFileInfo entry(candidate);
        if (entry.exists() && entry.isDir()) {
            QDir::addSearchPath(QStringLiteral("assets"), candidate);
            return true;
        }
    }
    return false;
}

bool initialize_macos_resources()
{
    return initialize_macos_resources(
        bundle_locations(reported_executable_directory(), program_directory()));
}
