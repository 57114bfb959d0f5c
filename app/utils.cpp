/*
 * Builds paths beside the executable and loads the deckmark image, trying each source until one
 * gives a non-null pixmap.
 */
#include "app/utils.h"

#include "app/executable_location.h"

#include <QDir>
#include <QFileInfo>

QString resource_path(const QString &relative_path)
{
#if defined(Q_OS_WIN)
    // On Windows QDir decides, so drive-letter paths count as absolute; elsewhere only a leading
    // slash does.
    if (QDir::isAbsolutePath(relative_path))
        return relative_path;
#else
    if (relative_path.startsWith(QLatin1Char('/')))
        return relative_path;
#endif
    return join_path(program_directory(), relative_path);
}

QPixmap load_deckmark()
{
    QPixmap pixmap(QStringLiteral(":/assets/assets/deckmark.png"));
    if (pixmap.isNull())
        pixmap.load(QStringLiteral("assets:deckmark.png"));
    if (pixmap.isNull()) {
        const QString direct_path = resource_path(QStringLiteral("assets/deckmark.png"));
        if (QFileInfo::exists(direct_path))
            pixmap.load(direct_path);
    }
    return pixmap;
}
