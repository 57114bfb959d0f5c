#include "app/audio_converter_gui.h"

#include "app/button_input_guard.h"
#include "app/gui_layout.h"
#include "app/utils.h"
#include "engine/conversion_thread.h"
#include "engine/file_paths.h"

#include <QCloseEvent>
#include <QColor>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStringList>
#include <QTextBlockFormat>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

const QString idle_button_text = QStringLiteral("Concatenate and Rename Files");
const QString running_button_text = QStringLiteral("Stop Conversion");
const QString settings_name = QStringLiteral("Tapewell");

QSize primary_screen_size()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without any screen the sizing falls back to its lower bounds.
    return screen ? screen->geometry().size() : QSize(0, 0);
}

// Halves with the quotient rounded toward negative infinity.
int floor_half(int value)
{
    return value >= 0 ? value / 2 : -((1 - value) / 2);
}

// The output field's text as the URL of a local directory. A relative path
// names a directory under the working directory, as it does for the
// conversion; the desktop cannot open a relative URL. An empty field names
// no directory at all.
QUrl output_directory_url(const QString &text)
{
    if (text.isEmpty())
        return QUrl();
    return QUrl::fromLocalFile(QDir::current().absoluteFilePath(text));
}

} // namespace

AudioConverterGUI::AudioConverterGUI() : QMainWindow(nullptr)
{
    setWindowTitle(QStringLiteral("Tapewell SD Card File Converter"));

    // The whole screen, not the available area: menu bar and dock included.
    resize(window_size_for_screen(primary_screen_size()));
    center();

    main_widget = new QWidget;
    setCentralWidget(main_widget);
    main_layout = new QVBoxLayout(main_widget);
    main_layout->setContentsMargins(0, 0, 0, 0);
    main_layout->setSpacing(0);

    content_widget = new QWidget;
    content_layout = new QVBoxLayout(content_widget);
    content_layout->setContentsMargins(10, 5, 10, 5);
    main_layout->addWidget(content_widget);

    setup_ui();
    load_settings();
    setup_connections();

    is_converting = false;
    thread_.reset();
    ffmpeg_path = QString();
    // After setup_connections(): the guard's own handler of a click runs
    // after toggle_conversion().
    input_guard = new ButtonInputGuard(this);
    input_guard->install(convert_button);

    // Locating the converter program waits until the window is on screen.
    QTimer::singleShot(0, this, &AudioConverterGUI::deferred_init);
}

AudioConverterGUI::~AudioConverterGUI()
{
    // A window destroyed without being closed must not destroy a running
    // thread (which aborts the process); wait for it as closing does.
    if (thread_ && thread_->isRunning()) {
        thread_->stop();
        thread_->wait();
    }
}

QSize AudioConverterGUI::window_size_for_screen(const QSize &screen)
{
    const int screen_width = screen.width();
    const int screen_height = screen.height();
    const int scaled_width = static_cast<int>(screen_width * 0.8);
    const int scaled_height = static_cast<int>(screen_height * 0.85);
    const int window_width = std::min(800, std::max(600, scaled_width));
    const int window_height =
        std::max(600, std::min(1200, std::min(scaled_height, screen_height - 100)));
    return QSize(window_width, window_height);
}

QPoint AudioConverterGUI::centered_position(const QSize &screen_size, const QSize &window_size)
{
    return QPoint(floor_half(screen_size.width() - window_size.width()),
                  floor_half(screen_size.height() - window_size.height()));
}

void AudioConverterGUI::setup_ui()
{
    Layout result = create_layout();
    QVBoxLayout *layout = result.layout;
    input_dir = result.input_dir;
    output_dir = result.output_dir;
    track_inputs = result.track_inputs;
    progress_bar = result.progress_bar;
    convert_button = result.convert_button;
    output_display = result.output_display;
    reset_output_display = result.reset_output_display;
    content_layout->addLayout(layout);
}

void AudioConverterGUI::setup_connections()
{
    connect(convert_button, &QPushButton::clicked, this, &AudioConverterGUI::toggle_conversion);

    // The directory buttons are not handed out by the layout; they are the
    // push buttons labelled "Browse", told apart later by their property.
    const QList<QPushButton *> buttons = findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        if (button->text() == QLatin1String("Browse"))
            connect(button, &QPushButton::clicked, this, &AudioConverterGUI::browse_directory);
    }

    connect(this, &AudioConverterGUI::reset_progress_signal, progress_bar,
            [this] { progress_bar->setValue(0); });
}

void AudioConverterGUI::deferred_init()
{
    initialize_ffmpeg();
}

void AudioConverterGUI::initialize_ffmpeg()
{
#ifdef Q_OS_WIN
    const QString base_ffmpeg = QStringLiteral("ffmpeg/ffmpeg.exe");
#else
    const QString base_ffmpeg = QStringLiteral("ffmpeg/ffmpeg");
#endif
    ffmpeg_path = resource_path(base_ffmpeg);
    // Presence only: whether it runs shows at the first extraction.
    if (QFileInfo::exists(ffmpeg_path))
        return;

#ifdef Q_OS_WIN
    const QStringList alt_paths = {
        resource_path(QStringLiteral("ffmpeg/ffmpeg")),
        QCoreApplication::applicationDirPath() + QStringLiteral("/ffmpeg/ffmpeg.exe"),
    };
    for (const QString &candidate : alt_paths) {
        if (QFileInfo::exists(candidate)) {
            ffmpeg_path = candidate;
            return;
        }
    }
#endif

    show_ffmpeg_instructions();
}

void AudioConverterGUI::center()
{
    const QPoint position = centered_position(primary_screen_size(), size());
    // The screen's own origin is deliberately not added.
    setGeometry(position.x(), position.y(), width(), height());
}

void AudioConverterGUI::show_ffmpeg_instructions()
{
    replace_log(
        QStringLiteral("FFmpeg is not found. Please ensure it is bundled with the application."));
}

void AudioConverterGUI::browse_directory()
{
    // Which button was pressed must be known before the dialog's own event
    // loop runs.
    const QObject *button = sender();
    const QString directory =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Select Directory"));
    if (directory.isEmpty() || !button)
        return;

    if (button->property("lineEdit").toString() == QLatin1String("input"))
        input_dir->setText(directory);
    else if (button->property("lineEdit").toString() == QLatin1String("output"))
        output_dir->setText(directory);
}

void AudioConverterGUI::toggle_conversion()
{
    const bool was_converting = is_converting;
    if (was_converting) {
        // The window answers no input until the stop has finished; what the
        // user does meanwhile is delivered afterwards, and the guard drops
        // what was made for the button.
        input_guard->stop_wait_began();
        stop_conversion();
        input_guard->stop_wait_ended();
    } else {
        start_conversion();
    }
    // A click that only failed the start checks arms nothing.
    if (was_converting || is_converting)
        input_guard->conversion_toggled();
}

void AudioConverterGUI::start_conversion()
{
    output_display->clear();

    const QString input_text = input_dir->text();
    const QString output_text = output_dir->text();

    if (input_text.isEmpty() || output_text.isEmpty()) {
        update_output(QStringLiteral("Error: Please select input and output directories."));
        return;
    }

    if (!QFileInfo::exists(output_text)) {
        update_output(QStringLiteral("Error: Output directory does not exist. Please create the "
                                     "directory or choose another."));
        return;
    }

    QStringList entries;
    QString list_error;
    if (!list_entry_names(output_text, &entries, &list_error)) {
        // A regular file, or a directory that cannot be read: nothing can be
        // written there, so say so instead of starting.
        update_output(QStringLiteral("Error: Cannot open output directory ") + output_text +
                      QStringLiteral(": ") + list_error);
        return;
    }
    QStringList visible_files;
    for (const QString &name : std::as_const(entries)) {
        if (name != QLatin1String(".DS_Store"))
            visible_files.append(name);
    }
    if (!visible_files.isEmpty()) {
        update_output(QStringLiteral("Error: Output directory must be empty. Please clear it or "
                                     "select a different output directory."));
        show_output_directory_link();
        return;
    }

    convert_button->setText(running_button_text);

    loading_dots = 0;
    loading_timer = std::make_unique<QTimer>();
    connect(loading_timer.get(), &QTimer::timeout, this,
            &AudioConverterGUI::update_loading_message);
    loading_timer->start(2000);

    Q_EMIT reset_progress_signal();
    is_converting = true;

    QStringList track_names;
    for (const QLineEdit *track_input : std::as_const(track_inputs))
        track_names.append(track_input->text());

    try {
        auto conversion =
            std::make_unique<ConversionThread>(input_text, output_text, track_names, ffmpeg_path);
        thread_ = std::move(conversion);
    } catch (const DirectoryListingError &error) {
        // No conversion exists and no finished() will come: report and go
        // back to idle exactly as after a failed conversion.
        update_output(QStringLiteral("Error: ") + error.message());
        on_conversion_finished();
        return;
    } catch (const std::exception &error) {
        update_output(QStringLiteral("Error: ") + QString::fromLocal8Bit(error.what()));
        on_conversion_finished();
        return;
    }

    const quint64 number = ++conversion_number;
    connect(thread_.get(), &ConversionThread::output_signal, this,
            [this, number](const QString &text) {
                if (number == conversion_number)
                    on_thread_output(text);
            });
    connect(thread_.get(), &ConversionThread::progress_signal, this, [this, number](int value) {
        if (number == conversion_number)
            update_progress(value);
    });
    connect(thread_.get(), &QThread::finished, this, [this, number] {
        if (number == conversion_number)
            on_conversion_finished();
    });
    thread_->start();
}

void AudioConverterGUI::update_loading_message()
{
    loading_dots = (loading_dots + 1) % 4;
    replace_log(QStringLiteral("Firing up the converter, please wait a few seconds") +
                QString(loading_dots, QLatin1Char('.')));
}

void AudioConverterGUI::on_thread_output(const QString &text)
{
    if (loading_timer && loading_timer->isActive())
        loading_timer->stop();
    append_log_line(text);
}

void AudioConverterGUI::update_output(const QString &text)
{
    append_log_line(text);
}

void AudioConverterGUI::append_log_line(const QString &text)
{
    // As QTextEdit::append: a new paragraph unless the log is empty, and a
    // view that was at the end stays at the end.
    QScrollBar *scroll_bar = output_display->verticalScrollBar();
    const bool at_end = scroll_bar->value() >= scroll_bar->maximum();

    QTextDocument *document = output_display->document();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    if (!document->isEmpty())
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    cursor.insertText(text, QTextCharFormat());
    cursor.endEditBlock();

    if (at_end)
        scroll_bar->setValue(scroll_bar->maximum());
}

void AudioConverterGUI::replace_log(const QString &text)
{
    output_display->clear();
    append_log_line(text);
}

void AudioConverterGUI::on_conversion_finished()
{
    if (loading_timer && loading_timer->isActive())
        loading_timer->stop();
    convert_button->setText(idle_button_text);
    is_converting = false;
    show_output_directory_link();
}

void AudioConverterGUI::stop_conversion()
{
    if (thread_) {
        const bool stopping = thread_->stop();
        // Blocks until the running extraction has ended and run() returned.
        // The window answers no input meanwhile.
        thread_->wait();
        // Too late: the conversion had already committed to completing, or
        // had failed. Its files stay (its track files, or what the failure
        // left); its own lines and its end, still queued, finish the log as
        // after any complete or failed run.
        if (!stopping)
            return;
    }
    cleanup_output_directory();
    // Percentages queued during the wait arrive after this; zero the bar
    // once more when they have.
    QTimer::singleShot(100, progress_bar, [this] { progress_bar->setValue(0); });
    Q_EMIT reset_progress_signal();
    is_converting = false;
    convert_button->setText(idle_button_text);
    update_output(QStringLiteral("Stopping conversion..."));
}

void AudioConverterGUI::cleanup_output_directory()
{
    if (!thread_)
        return;
    // The directory the conversion wrote to, whatever the field says now.
    const QString directory = thread_->output_dir;
    if (!QFileInfo::exists(directory))
        return;

    QStringList names;
    QString list_error;
    if (!list_entry_names(directory, &names, &list_error)) {
        update_output(QStringLiteral("Error deleting file ") + directory + QStringLiteral(": ") +
                      list_error);
        return;
    }

    for (const QString &name : std::as_const(names)) {
        const QString path = join_path(directory, name);
        // Follows links: a link to a regular file is removed, the file it
        // points to stays. Directories and what is in them stay.
        if (!QFileInfo(path).isFile())
            continue;
        QFile file(path);
        if (file.remove())
            update_output(QStringLiteral("Deleted ") + path);
        else
            update_output(QStringLiteral("Error deleting file ") + path + QStringLiteral(": ") +
                          file.errorString());
    }
}

void AudioConverterGUI::update_progress(int value)
{
    progress_bar->setValue(value);
}

void AudioConverterGUI::show_output_directory_link()
{
    const QString href = output_directory_url(output_dir->text()).toString();

    QTextCharFormat link_format;
    link_format.setForeground(QColor(Qt::cyan));
    link_format.setAnchor(true);
    link_format.setAnchorHref(href);
    link_format.setUnderlineStyle(QTextCharFormat::SingleUnderline);

    // The link is a paragraph of its own, and only its text carries the link
    // format: the paragraph after it starts in the log's own format, as
    // everything written after it does.
    QTextCursor cursor(output_display->document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    cursor.insertText(QStringLiteral("Open output directory"), link_format);
    cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    cursor.endEditBlock();
    output_display->setTextCursor(cursor);

    output_display->setOpenExternalLinks(false);
    // Left on, the browser would also load the clicked directory as its own
    // page and wipe the log.
    output_display->setOpenLinks(false);
    connect(output_display, &QTextBrowser::anchorClicked, this,
            &AudioConverterGUI::open_output_directory, Qt::UniqueConnection);
}

void AudioConverterGUI::open_output_directory(const QUrl &url)
{
    // The field's current text, not the link's: the user may have changed
    // the output directory since the link was made.
    Q_UNUSED(url);
    QDesktopServices::openUrl(output_directory_url(output_dir->text()));
}

void AudioConverterGUI::load_settings()
{
    QSettings settings(settings_name, settings_name);
    input_dir->setText(settings.value(QStringLiteral("input_directory"), QString()).toString());
    output_dir->setText(settings.value(QStringLiteral("output_directory"), QString()).toString());
    for (int i = 0; i < track_inputs.size(); ++i) {
        const QString key = QStringLiteral("track_name_") + QString::number(i);
        track_inputs[i]->setText(settings.value(key, QString()).toString());
    }
}

void AudioConverterGUI::save_settings()
{
    QSettings settings(settings_name, settings_name);
    settings.setValue(QStringLiteral("input_directory"), input_dir->text());
    settings.setValue(QStringLiteral("output_directory"), output_dir->text());
    for (int i = 0; i < track_inputs.size(); ++i) {
        const QString key = QStringLiteral("track_name_") + QString::number(i);
        settings.setValue(key, track_inputs[i]->text());
    }
}

void AudioConverterGUI::closeEvent(QCloseEvent *event)
{
    save_settings();
    // Closing only waits for the conversion; its files stay where they are.
    if (thread_ && thread_->isRunning()) {
        thread_->stop();
        thread_->wait();
    }
    QMainWindow::closeEvent(event);
}
