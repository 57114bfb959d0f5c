#pragma once

#include "engine/file_paths.h"

#include <QPixmap>
#include <QString>

// Absolute path of a file shipped beside the executable: the program
// directory, "/" and relative_path. An absolute argument comes back as it is;
// nothing is normalised and the disk is not consulted.
QString resource_path(const QString &relative_path);

// The shipped image "deckmark.png" of the splash screen and the logo: a
// compiled-in copy if a build adds one, then the "assets" search path, then
// assets/ beside the executable (loaded only when an entry exists there).
// Null when none loads; the callers choose their own fallback.
QPixmap load_deckmark();
