#pragma once

#include <QList>
#include <QMainWindow>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class ButtonInputGuard;
class ConversionThread;
class QCloseEvent;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTextBrowser;
class QTimer;
class QVBoxLayout;
class QWidget;

// Tapewell's one main window: the directory and track-name fields, the
// convert/stop button, the progress bar and the log, and the control of one
// conversion at a time.
//
// The state is public so that the window's tests can watch it; only the
// window itself writes it.
class AudioConverterGUI : public QMainWindow
{
    Q_OBJECT

public:
    AudioConverterGUI();
    ~AudioConverterGUI() override;

    // The window's size for a primary screen of the given size: 80% of the
    // width within 600..800, 85% of the height (at most the height less 100)
    // within 600..1200.
    static QSize window_size_for_screen(const QSize &screen);
    // Top-left corner that centres a window of window_size on a screen of
    // screen_size, halving with floor division (a difference of -1 gives -1).
    static QPoint centered_position(const QSize &screen_size, const QSize &window_size);

    // Construction and wiring.
    void setup_ui();
    void setup_connections();
    void deferred_init();
    // Converter location.
    void initialize_ffmpeg();
    void center();
    void show_ffmpeg_instructions();
    // Directory choice (slot of both "Browse" buttons).
    void browse_directory();
    // Conversion control and the log.
    void toggle_conversion();
    void start_conversion();
    void update_loading_message();
    void on_thread_output(const QString &text);
    void update_output(const QString &text);
    void on_conversion_finished();
    void stop_conversion();
    void cleanup_output_directory();
    void update_progress(int value);
    void show_output_directory_link();
    void open_output_directory(const QUrl &url);
    // Persisted settings.
    void load_settings();
    void save_settings();

Q_SIGNALS:
    // Sets the progress bar to 0; emitted on the GUI thread only, so the bar
    // is at 0 before the emitting operation goes on.
    void reset_progress_signal();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Every line of the log is plain text in a paragraph of its own, shown
    // as written even when it looks like markup (a track name or a path may
    // hold "<b>"), and in the log's own format rather than the format the
    // log's cursor happens to hold (the link's, after a click on it).
    void append_log_line(const QString &text);
    // The whole log becomes this one line.
    void replace_log(const QString &text);

public:
    // Widgets: non-owning handles, the window's child tree owns them.
    QWidget *main_widget = nullptr;
    QVBoxLayout *main_layout = nullptr;
    QWidget *content_widget = nullptr;
    QVBoxLayout *content_layout = nullptr;
    QLineEdit *input_dir = nullptr;
    QLineEdit *output_dir = nullptr;
    QList<QLineEdit *> track_inputs;
    QProgressBar *progress_bar = nullptr;
    QPushButton *convert_button = nullptr;
    QTextBrowser *output_display = nullptr;
    // Kept from the layout; the window itself never calls it.
    std::function<QTextBrowser *(QTextBrowser *, QVBoxLayout *)> reset_output_display;

    bool is_converting = false;
    // The current or last conversion, owned by the window until the next
    // start replaces it. The trailing underscore keeps it apart from
    // QObject::thread(), which the window never calls.
    std::unique_ptr<ConversionThread> thread_;
    // Counts the conversions started. A stopped conversion's lines and its
    // end are still queued when its stop returns; if a new start comes first,
    // they carry an older number and are dropped instead of ending the new
    // run (which the user could then no longer stop).
    quint64 conversion_number = 0;
    // Null until deferred_init() has located the converter program.
    QString ffmpeg_path;
    int loading_dots = 0;
    // The loading message's repeating timer; a new one at each start.
    std::unique_ptr<QTimer> loading_timer;

private:
    // Drops the convert button's input that must not toggle a conversion:
    // input made while the window waited for a stop, and the later presses
    // of a quick burst. A child of the window.
    ButtonInputGuard *input_guard = nullptr;
};
