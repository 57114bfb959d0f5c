#pragma once

#include <QList>

#include <functional>

class QApplication;
class QPixmap;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTextBrowser;
class QVBoxLayout;

// Replaces output_display with a fresh, empty log appended to layout and
// returns it. The old browser is only detached, not deleted.
QTextBrowser *reset_output_display(QTextBrowser *output_display, QVBoxLayout *layout);

// Everything create_layout() hands back, in this order.
struct Layout
{
    QVBoxLayout *layout = nullptr;
    QLineEdit *input_dir = nullptr;
    QLineEdit *output_dir = nullptr;
    QList<QLineEdit *> track_inputs;
    QProgressBar *progress_bar = nullptr;
    QPushButton *convert_button = nullptr;
    QTextBrowser *output_display = nullptr;
    std::function<QTextBrowser *(QTextBrowser *, QVBoxLayout *)> reset_output_display;
};

// The logo scaled into the 600 x 144 logical box for a screen of the given
// device pixel ratio, keeping its aspect ratio, with that ratio set on it.
QPixmap scale_logo(const QPixmap &logo, double device_pixel_ratio);

// Builds the main window's whole content. Needs a QApplication.
Layout create_layout();

// Style, palette, application font and style sheet, once at start-up.
void apply_styles(QApplication &app);
