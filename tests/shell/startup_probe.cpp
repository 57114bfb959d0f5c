// Test fixture, preloaded (LD_PRELOAD) into a Tapewell process by the
// start-up tests; never shipped. It watches which top-level windows are
// shown, and once the main window is up and the splash screen has closed on
// it, writes what the tests check to the file named by
// TAPEWELL_STARTUP_PROBE_OUTPUT and closes the main window as a user would.

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QSplashScreen>
#include <QStringList>
#include <QTimer>

namespace {

// Name of the environment variable that does two jobs: install_startup_probe does nothing unless
// it is set, and record writes its report to the file it names.
const char output_variable[] = "TAPEWELL_STARTUP_PROBE_OUTPUT";

// Gives device pixels and the ratio, not the logical size. For example, a 1200 x 288 pixmap with
// ratio 2 gives "1200x288@2".
QString size_text(const QPixmap &pixmap)
{
    return QStringLiteral("%1x%2@%3")
        .arg(pixmap.width())
        .arg(pixmap.height())
        .arg(pixmap.devicePixelRatio());
}

// Tells an unset variable from one set to empty: unset gives "<unset>", while set but empty gives
// an empty string.
QString environment_text(const char *name)
{
    if (!qEnvironmentVariableIsSet(name))
        return QStringLiteral("<unset>");
    return qEnvironmentVariable(name);
}

class StartupProbe : public QObject
{
public:
    using QObject::QObject;

    // The filter only watches and always hands the event on to the base class, so it never
    // swallows anything. Every Show of a top-level window appends its kind in order, so a window
    // shown twice is listed twice.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            if (widget->isWindow()) {
                shown_.append(kind(widget));
                // Only the first main window is latched. The zero-delay timer defers the check
                // until control is back in the event loop, after this Show has been handled.
                if (!main_window_ && widget->inherits("QMainWindow")) {
                    main_window_ = widget;
                    QTimer::singleShot(0, this, &StartupProbe::finish_when_settled);
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static QString kind(const QWidget *widget)
    {
        if (qobject_cast<const QSplashScreen *>(widget))
            return QStringLiteral("splash");
        if (widget->inherits("QMainWindow"))
            return QStringLiteral("main");
        // A window that is neither a splash screen nor a main window is listed under its class
        // name.
        return QString::fromLatin1(widget->metaObject()->className());
    }

    // main_window_ is a QPointer, so if the window has been destroyed in the meantime it reads
    // null and the probe stops. While any splash screen is still visible, the method polls again
    // every 10 ms. record and close run only once no splash is visible, so the report is written
    // at most once.
    void finish_when_settled()
    {
        if (!main_window_)
            return;
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            if (qobject_cast<QSplashScreen *>(window) && window->isVisible()) {
                QTimer::singleShot(10, this, &StartupProbe::finish_when_settled);
                return;
            }
        }
        record();
        main_window_->close();
    }

    void record()
    {
        QStringList lines;
        for (const char *name : {"QT_PLUGIN_PATH", "QT_ENABLE_HIGHDPI_SCALING",
                                 "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_SCALE_FACTOR_ROUNDING_POLICY"})
            lines << QStringLiteral("env.%1=%2").arg(QLatin1String(name), environment_text(name));
        lines << QStringLiteral("shown=") + shown_.join(QLatin1Char(','));
        lines << QStringLiteral("working_directory=") + QDir::currentPath();
        lines << QStringLiteral("main.visible=%1").arg(main_window_->isVisible());

        // Splash lines are written for every splash screen still among the top-level widgets,
        // hidden ones included. If there is none, no splash lines appear.
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *splash = qobject_cast<QSplashScreen *>(window)) {
                const QPixmap pixmap = splash->pixmap();
                lines << QStringLiteral("splash.size=") + size_text(pixmap);
                lines << QStringLiteral("splash.corner=") +
                             pixmap.toImage().pixelColor(0, 0).name();
                lines << QStringLiteral("splash.visible=%1").arg(splash->isVisible());
                lines << QStringLiteral("splash.stays_on_top=%1")
                             .arg(bool(splash->windowFlags() & Qt::WindowStaysOnTopHint));
            }
        }

        // The logo is the label that shows a picture, or the text fallback.
        QString logo = QStringLiteral("<none>");
        // The first label in findChildren order that either has a pixmap or shows the text
        // fallback decides the result.
        for (const QLabel *label : main_window_->findChildren<QLabel *>()) {
            if (!label->pixmap().isNull()) {
                logo = QStringLiteral("pixmap ") + size_text(label->pixmap());
                break;
            }
            if (label->text() == QLatin1String("TAPEWELL")) {
                logo = QStringLiteral("text ") + label->styleSheet();
                break;
            }
        }
        lines << QStringLiteral("logo=") + logo;

        const QFont font = QApplication::font();
        // pointSize is -1 when the font was set in pixels.
        lines << QStringLiteral("font=%1,%2").arg(font.family()).arg(font.pointSize());
        lines << QStringLiteral("stylesheet.length=%1").arg(qApp->styleSheet().size());

        // If the file cannot be opened, nothing is written and no error is reported; the main
        // window is still closed afterwards.
        QFile file(qEnvironmentVariable(output_variable));
        if (file.open(QIODevice::WriteOnly))
            file.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    }

    QStringList shown_;
    QPointer<QWidget> main_window_;
};

void install_startup_probe()
{
    if (!qEnvironmentVariableIsSet(output_variable))
        return;
    // The probe is parented to the application, which deletes it. A filter on the application sees
    // events for every object, so it sees every window's Show.
    auto *probe = new StartupProbe(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(probe);
}

} // namespace

// Runs install_startup_probe as the application object is constructed, so the filter is already in
// place before any window can be shown.
Q_COREAPP_STARTUP_FUNCTION(install_startup_probe)
