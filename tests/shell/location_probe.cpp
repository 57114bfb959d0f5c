// Test fixture: prints where the shared platform layer thinks this program
// lives. With an argument it first changes into that directory, to show that
// nothing depends on the working directory after start.

#include "app/executable_location.h"
#include "app/macos_resources.h"
#include "app/utils.h"

#include <QDir>
#include <QStringList>
#include <QTextStream>

int main(int argc, char *argv[])
{
    if (argc > 1)
        QDir::setCurrent(QString::fromLocal8Bit(argv[1]));
    QTextStream out(stdout);
    out << "program_directory=" << program_directory() << '\n';
    out << "reported_executable_directory=" << reported_executable_directory() << '\n';
    out << "resource_path=" << resource_path(QStringLiteral("x")) << '\n';
    const QStringList candidates =
        bundle_locations(reported_executable_directory(), program_directory());
    for (qsizetype i = 0; i < candidates.size(); ++i)
        out << "candidate" << i << '=' << candidates.at(i) << '\n';
    out << "working_directory=" << QDir::currentPath() << '\n';
    return 0;
}
