#include "app/utils.h"

#include "app/executable_location.h"

#include <QDir>

QString resource_path(const QString &relative_path)
{
#if defined(Q_OS_WIN)
    if (QDir::isAbsolutePath(relative_path))
        return relative_path;
#else
    if (relative_path.startsWith(QLatin1Char('/')))
        return relative_path;
#endif
    return join_path(program_directory(), relative_path);
}
