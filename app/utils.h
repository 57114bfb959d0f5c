#pragma once

#include "engine/file_paths.h"

#include <QString>

// Absolute path of a file shipped beside the executable: the program
// directory, "/" and relative_path. An absolute argument comes back as it is;
// nothing is normalised and the disk is not consulted.
QString resource_path(const QString &relative_path);
