#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>

// Path helpers shared by the engine and the window, so both build and list
// paths the same way on every platform.

// directory, "/" and name; no second "/" when directory already ends in one.
// Nothing is normalised.
QString join_path(const QString &directory, const QString &name);

// The file system's own form of a path text, and back for one entry name.
std::filesystem::path to_fs_path(const QString &path);
QString from_fs_name(const std::filesystem::path &name);

// The names of all entries of a directory, hidden ones included ("." and ".."
// never), in the order the file system gives them. QDir cannot tell an
// unreadable directory from an empty one, so this reports the operating
// system's reason instead: on failure *error holds it and false comes back.
bool list_entry_names(const QString &directory, QStringList *names, QString *error);
