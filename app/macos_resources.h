#pragma once

#include <QString>
#include <QStringList>

// The four candidate directories for the "assets" search path, in the order
// they are tried, built from the reported executable directory and the
// program directory.
QStringList bundle_locations(const QString &reported_executable_dir, const QString &program_dir);

// Registers the "assets" search path for the first candidate that is a
// directory. Returns whether one was registered. Prints nothing.
bool initialize_macos_resources();
bool initialize_macos_resources(const QStringList &candidates);
