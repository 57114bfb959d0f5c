#pragma once

#include <QString>

// directory, "/" and name. No second "/" when directory already ends in one;
// a name that is an absolute path comes back alone. Nothing is normalised.
QString join_path(const QString &directory, const QString &name);

// Absolute path of a file shipped beside the executable: the program
// directory, "/" and relative_path. An absolute argument comes back as it is;
// nothing is normalised and the disk is not consulted.
QString resource_path(const QString &relative_path);
