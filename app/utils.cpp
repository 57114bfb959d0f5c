#include "app/utils.h"

#include "app/executable_location.h"

#include <QDir>

QString join_path(const QString &directory, const QString &name)
{
#if defined(Q_OS_WIN)
    if (QDir::isAbsolutePath(name))
        return name;
#else
    if (name.startsWith(QLatin1Char('/')))
        return name;
#endif
    if (directory.isEmpty() || directory.endsWith(QLatin1Char('/')))
        return directory + name;
    return directory + QLatin1Char('/') + name;
}

QString resource_path(const QString &relative_path)
{
    return join_path(program_directory(), relative_path);
}
