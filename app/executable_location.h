#pragma once

#include <QString>

// Where the running executable lives, fixed once when the process starts and
// independent of the working directory.
//
// program_directory(): the canonical directory (symbolic links resolved).
// reported_executable_directory(): the directory part of the executable's
// path as the operating system reports it, links not resolved.
QString program_directory();
QString reported_executable_directory();
