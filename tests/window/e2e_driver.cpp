// Test-only library, preloaded into the built Tapewell executable by the
// end-to-end suite. It plays the user: once the main window is up and has
// located its converter, it fills the fields from the environment, presses
// the convert button, waits for the conversion to end, writes the log to a
// file and closes the window, which ends the application.
//
// Only the window's data members are touched (through its header), so the
// library links nothing of the application itself.

#include "app/audio_converter_gui.h"

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace {

QString env_text(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

AudioConverterGUI *find_window()
{
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QWidget *widget : windows) {
        if (widget->inherits("AudioConverterGUI") && widget->isVisible())
            return static_cast<AudioConverterGUI *>(widget);
    }
    return nullptr;
}

void drive()
{
    if (qEnvironmentVariableIsEmpty("TAPEWELL_E2E_LOG"))
        return;
    // The converter's child processes must not load this library too.
    qunsetenv("LD_PRELOAD");

    auto *timer = new QTimer(QCoreApplication::instance());
    auto window = std::make_shared<QPointer<AudioConverterGUI>>();
    auto pressed = std::make_shared<bool>(false);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, window, pressed, clock] {
        // Never hang the suite: no window or no end within a minute fails it.
        if (clock->hasExpired(60000)) {
            timer->stop();
            QCoreApplication::exit(3);
            return;
        }
        if (!*pressed) {
            *window = find_window();
            AudioConverterGUI *gui = *window;
            if (!gui || gui->ffmpeg_path.isNull())
                return;
            gui->input_dir->setText(env_text("TAPEWELL_E2E_INPUT"));
            gui->output_dir->setText(env_text("TAPEWELL_E2E_OUTPUT"));
            gui->track_inputs[0]->setText(env_text("TAPEWELL_E2E_TRACK_1"));
            *pressed = true;
            gui->convert_button->click();
            return;
        }
        AudioConverterGUI *gui = *window;
        if (!gui) {
            timer->stop();
            return;
        }
        if (gui->is_converting)
            return;
        timer->stop();
        QFile log(env_text("TAPEWELL_E2E_LOG"));
        if (log.open(QIODevice::WriteOnly))
            log.write(gui->output_display->toPlainText().toUtf8());
        log.close();
        gui->close();
    });
    timer->start(20);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(drive)
