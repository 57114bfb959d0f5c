/*
 * Builds the main window's widgets and sets the application-wide look. create_layout() stacks the
 * logo, a heading, the two directory fields with Browse buttons and help text, one name field per
 * track in a scroll area, the convert button, a progress bar and the log. It hands back the
 * widgets the caller must reach in a Layout, plus reset_output_display(). The widgets have no
 * parent until the returned layout is set on a widget. apply_styles() sets the style, palette,
 * font and style sheet; the sheet's rules match the object names and the "cssClass" property that
 * the builders here set.
 */
#include "app/gui_layout.h"

#include "app/utils.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// The logo's box in logical pixels; scale_logo() multiplies both by the screen's device pixel
// ratio.
const int max_width = 600;
const int max_height = 144;
// One row per track, so track_inputs always holds this many fields.
const int track_count = 32;
// Point size for the application font, whether it is the loaded font or the Arial fallback.
const int base_font_size = 14;

// Shared by create_layout() and reset_output_display(), so a fresh log shows the same hint as the
// first one.
const char output_placeholder[] = "Detailed progress will be shown here...";

// The application-wide style sheet, kept byte for byte as designed.
const char application_style_sheet[] = "\n"
                                       "        * {\n"
                                       "            font-family: 'Myriad Pro', Arial, sans-serif;\n"
                                       "            font-size: 14px;\n"
                                       "        }\n"
                                       "        QLineEdit, QTextEdit, QTextBrowser {\n"
                                       "            background-color: #2a2a2a;\n"
                                       "            color: white;\n"
                                       "            border: 1px solid #3a3a3a;\n"
                                       "            padding: 4px;\n"
                                       "            font-size: 13px;\n"
                                       "        }\n"
                                       "        QPushButton {\n"
                                       "            background-color: #784400;\n"
                                       "            color: white;\n"
                                       "            padding: 6px;\n"
                                       "            font-size: 13px;\n"
                                       "        }\n"
                                       "        QPushButton:hover {\n"
                                       "            background-color: #9e5a00;\n"
                                       "        }\n"
                                       "        QScrollArea {\n"
                                       "            border: 1px solid #3a3a3a;\n"
                                       "        }\n"
                                       "        QLabel#headingLabel {\n"
                                       "            font-size: 20px;\n"
                                       "            margin: 8px 0 12px 0;\n"
                                       "        }\n"
                                       "        QLabel[cssClass=\"help\"] {\n"
                                       "            font-size: 12px;\n"
                                       "            color: #aaaaaa;\n"
                                       "        }\n"
                                       "        QLabel#mappingLabel {\n"
                                       "            font-size: 16px;\n"
                                       "            margin-top: 16px;\n"
                                       "            margin-left: -4px;\n"
                                       "        }\n"
                                       "        QScrollBar {\n"
                                       "            width: 12px;\n"
                                       "            height: 12px;\n"
                                       "        }\n"
                                       "    ";

// The "cssClass" value "help" is what the style sheet's QLabel[cssClass="help"] rule selects,
// giving these labels their smaller grey text.
QLabel *help_label(const QString &text, bool word_wrap)
{
    auto *label = new QLabel(text);
    label->setProperty("cssClass", QStringLiteral("help"));
    label->setWordWrap(word_wrap);
    return label;
}

// No signal is connected here: the button only records in its "lineEdit" property which field it
// belongs to, "input" or "output" as create_layout() passes it.
QPushButton *browse_button(const QString &line_edit)
{
    auto *button = new QPushButton(QStringLiteral("Browse"));
    button->setProperty("lineEdit", line_edit);
    return button;
}

} // namespace

QTextBrowser *reset_output_display(QTextBrowser *output_display, QVBoxLayout *layout)
{
    // Leaving its parent also takes the old log out of the layout.
    output_display->setParent(nullptr);

    auto *new_output_display = new QTextBrowser;
    new_output_display->setPlaceholderText(QLatin1String(output_placeholder));
    // Four lines of the old log's font: with a line spacing of 17 pixels, 68 pixels. Only a
    // minimum is set, so unlike create_layout()'s log this one has no height cap.
    new_output_display->setMinimumHeight(4 * output_display->fontMetrics().lineSpacing());
    new_output_display->setOpenExternalLinks(false);
    // addWidget() appends, so the fresh log takes the last place in the layout, where
    // create_layout() put the first one.
    layout->addWidget(new_output_display);
    return new_output_display;
}

QPixmap scale_logo(const QPixmap &logo, double device_pixel_ratio)
{
    // The box in device pixels, truncated toward zero.
    const QSize box(int(max_width * device_pixel_ratio), int(max_height * device_pixel_ratio));
    // Fits inside the box without distortion: a 1200 x 400 logo at ratio 1 becomes 432 x 144,
    // because the height limits it. A smaller logo is enlarged to fit.
    QPixmap scaled_pixmap = logo.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // With the ratio set, the pixmap is drawn at its logical size, at most 600 x 144, while
    // keeping its full device resolution.
    scaled_pixmap.setDevicePixelRatio(device_pixel_ratio);
    return scaled_pixmap;
}

Layout create_layout()
{
    Layout result;
    auto *layout = new QVBoxLayout;
    auto *logo_label = new QLabel;

    const QPixmap qt_pixmap = load_deckmark();
    if (!qt_pixmap.isNull()) {
        const QScreen *screen = QGuiApplication::primaryScreen();
        // primaryScreen() can be null when no screen is known; the logo is then scaled for a ratio
        // of 1.
        const double device_pixel_ratio = screen ? screen->devicePixelRatio() : 1.0;
        logo_label->setPixmap(scale_logo(qt_pixmap, device_pixel_ratio));
    } else {
        logo_label->setText(QStringLiteral("TAPEWELL"));
        logo_label->setStyleSheet(
            QStringLiteral("font-size: 24px; color: white; font-weight: bold;"));
    }
    // Centred at its natural size instead of stretched across the column.
    layout->addWidget(logo_label, 0, Qt::AlignCenter);

    auto *heading_label = new QLabel(
        QStringLiteral("Concatenate and rename multitrack SD Card files so they're DAW-ready!"));
    heading_label->setAlignment(Qt::AlignCenter);
    heading_label->setWordWrap(true);
    // Matches the style sheet's QLabel#headingLabel rule for its size and margins.
    heading_label->setObjectName(QStringLiteral("headingLabel"));
    layout->addWidget(heading_label);

    auto *grid_layout = new QGridLayout;
    auto *input_dir = new QLineEdit;
    auto *output_dir = new QLineEdit;
    grid_layout->addWidget(new QLabel(QStringLiteral("Input Directory:")), 0, 0);
    grid_layout->addWidget(input_dir, 0, 1);
    grid_layout->addWidget(browse_button(QStringLiteral("input")), 0, 2);
    // Row 1, spanning columns 1 and 2, so the help text sits under both the field and its Browse
    // button, with column 0 left empty.
    grid_layout->addWidget(help_label(QStringLiteral("Select the directory that contains your SD "
                                                     "Card files with names like 00000001.WAV."),
                                      true),
                           1, 1, 1, 2);
    grid_layout->addWidget(new QLabel(QStringLiteral("Output Directory:")), 2, 0);
    grid_layout->addWidget(output_dir, 2, 1);
    grid_layout->addWidget(browse_button(QStringLiteral("output")), 2, 2);
    grid_layout->addWidget(help_label(QStringLiteral("Select the directory where your converted, "
                                                     "renamed files will be written (must be "
                                                     "empty)."),
                                      true),
                           3, 1, 1, 2);
    layout->addLayout(grid_layout);

    auto *mapping_label = new QLabel(QStringLiteral("Track Name Mapping"));
    // Matches the QLabel#mappingLabel rule.
    mapping_label->setObjectName(QStringLiteral("mappingLabel"));
    layout->addWidget(mapping_label);
    layout->addWidget(help_label(QStringLiteral("Note: only tracks with a name below will be "
                                                "processed!  I'll save the track names so you "
                                                "don't have to type them every time."),
                                 false));

    auto *scroll_area = new QScrollArea;
    auto *scroll_widget = new QWidget;
    auto *scroll_layout = new QVBoxLayout(scroll_widget);
    scroll_layout->setSpacing(2);
    scroll_layout->setContentsMargins(5, 5, 5, 5);
    // Built in track order: index i is the field labelled "Track i+1".
    QList<QLineEdit *> track_inputs;
    for (int i = 0; i < track_count; ++i) {
        auto *track_layout = new QHBoxLayout;
        track_layout->setSpacing(6);
        auto *track_label = new QLabel(QStringLiteral("Track %1:").arg(i + 1));
        track_label->setFixedWidth(70);
        track_layout->addWidget(track_label);
        auto *track_input = new QLineEdit;
        // Only the first two rows get example names.
        if (i == 0)
            track_input->setPlaceholderText(QStringLiteral("01-Kick"));
        else if (i == 1)
            track_input->setPlaceholderText(QStringLiteral("02-Snare"));
        track_inputs.append(track_input);
        track_layout->addWidget(track_input);
        scroll_layout->addLayout(track_layout);
    }
    scroll_area->setWidget(scroll_widget);
    // Lets the inner widget follow the viewport's width, so the fields stretch with the window and
    // only vertical scrolling is needed.
    scroll_area->setWidgetResizable(true);
    layout->addWidget(scroll_area);

    auto *convert_button = new QPushButton(QStringLiteral("Concatenate and Rename Files"));
    layout->addWidget(convert_button);

    auto *progress_bar = new QProgressBar;
    // A 0 to 100 range, so the values set on the bar are percentages.
    progress_bar->setRange(0, 100);
    layout->addWidget(progress_bar);

    auto *output_display = new QTextBrowser;
    output_display->setPlaceholderText(QLatin1String(output_placeholder));
    output_display->setMinimumHeight(4 * output_display->fontMetrics().lineSpacing());
    // Between four and eight lines tall: with a line spacing of 17 pixels, 68 to 136 pixels.
    output_display->setMaximumHeight(8 * output_display->fontMetrics().lineSpacing());
    output_display->setOpenExternalLinks(true);
    output_display->setReadOnly(true);
    layout->addWidget(output_display);

    result.layout = layout;
    result.input_dir = input_dir;
    result.output_dir = output_dir;
    result.track_inputs = track_inputs;
    result.progress_bar = progress_bar;
    result.convert_button = convert_button;
    result.output_display = output_display;
    // Stored as a std::function, so the caller can swap the log through the Layout alone.
    result.reset_output_display = reset_output_display;
    return result;
}

void apply_styles(QApplication &app)
{
    // Fusion paints with the palette set below, so these colours take effect as given.
    QApplication::setStyle(QStringLiteral("Fusion"));

    // setColor() without a colour group sets the role in every group, so disabled and inactive
    // widgets get the same colours.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, Qt::black);
    palette.setColor(QPalette::AlternateBase, Qt::black);
    palette.setColor(QPalette::ToolTipBase, Qt::black);
    palette.setColor(QPalette::ToolTipText, Qt::white);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Button, Qt::black);
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::BrightText, Qt::red);
    palette.setColor(QPalette::Link, Qt::blue);
    palette.setColor(QPalette::Highlight, Qt::green);
    palette.setColor(QPalette::HighlightedText, Qt::black);
    QApplication::setPalette(palette);

    // A compiled-in copy if a build adds one, else the licensed font file
    // beside the executable, which this project cannot ship itself.
    const QStringList font_paths = {QStringLiteral(":/fonts/fonts/MYRIADPRO-REGULAR.OTF"),
                                    resource_path(QStringLiteral("fonts/MYRIADPRO-REGULAR.OTF"))};
    bool font_loaded = false;
    for (const QString &font_path : font_paths) {
        // A missing or unreadable file yields a negative id, and the next path is tried. The ":/"
        // path is the first candidate and only a build that compiles in resources can satisfy it.
        const int font_id = QFontDatabase::addApplicationFont(font_path);
        if (font_id < 0)
            continue;
        const QStringList font_families = QFontDatabase::applicationFontFamilies(font_id);
        // A file that registers but reports no family is also passed over.
        if (!font_families.isEmpty()) {
            QApplication::setFont(QFont(font_families.first(), base_font_size));
            font_loaded = true;
            break;
        }
    }
    if (!font_loaded) {
        // Flushed at once, so the warning is not held in the buffer when stdout is a pipe or a
        // file.
        std::fputs("Warning: Could not load custom font, using system default\n", stdout);
        std::fflush(stdout);
        // If Arial is not installed, Qt's font matching picks a substitute.
        const QFont fallback_font(QStringLiteral("Arial"), base_font_size);
        QApplication::setFont(fallback_font);
    }

    // Set after the font: the sheet's "*" rule gives its own font family list and a 14px size to
    // every widget it styles, and the edits, browsers and buttons get 13px, so these take
    // precedence over the application font.
    app.setStyleSheet(QLatin1String(application_style_sheet));
}
