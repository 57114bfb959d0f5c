// Entry unit of Tapewell: fixes the toolkit's environment, shows the splash
// screen as early as possible and builds the main window from inside the
// running event loop.

#include "app/audio_converter_gui.h"
#include "app/executable_location.h"
#include "app/gui_layout.h"
#include "app/macos_resources.h"
#include "app/resources.h"
#include "app/utils.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QPixmap>
#include <QSplashScreen>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// The desktop starts a bundled application in "/": relative paths typed into
// the window and the converter's child processes then work from the
// directory that holds the bundle instead.
void leave_root_directory()
{
    if (QDir::currentPath() == QLatin1String("/"))
        QDir::setCurrent(join_path(program_directory(), QStringLiteral("../../../")));
}

// Set before the toolkit reads any of them, replacing inherited values.
void set_toolkit_environment()
{
    qputenv("QT_PLUGIN_PATH", QByteArray(""));
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
    qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "1");
    qputenv("QT_SCALE_FACTOR_ROUNDING_POLICY", "PassThrough");
}

// The application's main window. This is the one place that decides which
// window class is shown.
std::unique_ptr<QMainWindow> create_main_window()
{
    return std::make_unique<AudioConverterGUI>();
}

QPixmap load_splash_image()
{
    QPixmap splash_pix = load_deckmark();
    if (splash_pix.isNull()) {
        std::fputs("Warning: Could not load splash image\n", stdout);
        std::fflush(stdout);
        splash_pix = QPixmap(400, 100);
        splash_pix.fill(Qt::black);
    }
    return splash_pix;
}

int run_application(int &argc, char **argv)
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    // Both are always on in Qt 6 and deprecated there; set for older toolkits.
#if QT_DEPRECATED_SINCE(6, 0)
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QT_WARNING_POP
#endif

    QApplication app(argc, argv);
    QApplication::setAttribute(Qt::AA_DontShowIconsInMenus, true);

    QSplashScreen splash(load_splash_image(), Qt::WindowStaysOnTopHint);
    splash.show();
    QApplication::processEvents();

    // Lives until the event loop has ended; the window closes itself, the
    // loop then ends as the last window is gone.
    std::unique_ptr<QMainWindow> window;
    const auto initialize_app = [&app, &splash, &window]() {
        apply_styles(app);
        window = create_main_window();
        window->show();
        splash.finish(window.get());
    };
    QTimer::singleShot(0, &app, initialize_app);

    return QApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    leave_root_directory();
    set_toolkit_environment();
    initialize_macos_resources();
    qInitResources();
    return run_application(argc, argv);
}
