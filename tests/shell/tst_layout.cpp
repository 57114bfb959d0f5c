// The main window's content as create_layout builds it, the logo's scaling
// and look-up, and reset_output_display.

#include "app/gui_layout.h"

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

// Returns null both when index is past the end (itemAt gives null) and when the item is a nested
// layout, a spacer or a widget of another type, so callers can simply QVERIFY the result.
template <typename T>
T *widget_at(QLayout *layout, int index)
{
    QLayoutItem *item = layout->itemAt(index);
    return item ? qobject_cast<T *>(item->widget()) : nullptr;
}

// The content installed in a widget, as the main window does.
struct Built
{
    // Members initialise in declaration order, so the window exists before create_layout runs. The
    // constructor then installs the layout, which reparents every built widget to the window; the
    // unique_ptr deletes them all at the end of scope.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    Layout result = create_layout();
    Built() { window->setLayout(result.layout); }
};

// Takes the logo to be item 0; any other widget there yields a null pixmap.
QPixmap logo_of(const Layout &result)
{
    auto *logo = widget_at<QLabel>(result.layout, 0);
    return logo ? logo->pixmap() : QPixmap();
}

} // namespace

class LayoutTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();

    void content_top_to_bottom();
    void directory_grid();
    void track_rows();
    void output_display_heights_follow_its_font();
    void only_designed_names_and_properties();
    void logo_scaling_data();
    void logo_scaling();
    void logo_from_search_path_first();
    void reset_output_display_replaces_log();
};

// Runs after every test function and clears the "assets" search path that
// logo_from_search_path_first sets, so later tests look up the logo in its default place again.
void LayoutTest::cleanup()
{
    QDir::setSearchPaths(QStringLiteral("assets"), {});
}

void LayoutTest::content_top_to_bottom()
{
    Built built;
    QVBoxLayout *layout = built.result.layout;
    // The nine items, top to bottom: logo, heading, directory grid, mapping label, mapping help,
    // scroll area, convert button, progress bar and log.
    QCOMPARE(layout->count(), 9);

    auto *logo = widget_at<QLabel>(layout, 0);
    QVERIFY(logo);
    // Only the logo is centred by the layout. Every other item keeps default alignment and zero
    // stretch.
    QCOMPARE(layout->itemAt(0)->alignment(), Qt::Alignment(Qt::AlignCenter));
    for (int i = 1; i < layout->count(); ++i) {
        QCOMPARE(layout->itemAt(i)->alignment(), Qt::Alignment());
        QCOMPARE(layout->stretch(i), 0);
    }

    auto *heading = widget_at<QLabel>(layout, 1);
    QVERIFY(heading);
    QCOMPARE(
        heading->text(),
        QStringLiteral("Concatenate and rename multitrack SD Card files so they're DAW-ready!"));
    QCOMPARE(heading->alignment(), Qt::Alignment(Qt::AlignCenter));
    QVERIFY(heading->wordWrap());
    QCOMPARE(heading->objectName(), QStringLiteral("headingLabel"));

    // Item 2 is a nested layout rather than a widget, so widget_at would give null here; it is
    // checked through layout() instead.
    QVERIFY(qobject_cast<QGridLayout *>(layout->itemAt(2)->layout()));

    auto *mapping = widget_at<QLabel>(layout, 3);
    QVERIFY(mapping);
    QCOMPARE(mapping->text(), QStringLiteral("Track Name Mapping"));
    QCOMPARE(mapping->objectName(), QStringLiteral("mappingLabel"));

    auto *mapping_help = widget_at<QLabel>(layout, 4);
    QVERIFY(mapping_help);
    QCOMPARE(mapping_help->text(),
             QStringLiteral("Note: only tracks with a name below will be processed!  I'll save the "
                            "track names so you don't have to type them every time."));
    QCOMPARE(mapping_help->property("cssClass").toString(), QStringLiteral("help"));
    QVERIFY(!mapping_help->wordWrap());

    auto *scroll_area = widget_at<QScrollArea>(layout, 5);
    QVERIFY(scroll_area);
    QVERIFY(scroll_area->widgetResizable());

    QCOMPARE(widget_at<QPushButton>(layout, 6), built.result.convert_button);
    QCOMPARE(built.result.convert_button->text(), QStringLiteral("Concatenate and Rename Files"));

    QCOMPARE(widget_at<QProgressBar>(layout, 7), built.result.progress_bar);
    QCOMPARE(built.result.progress_bar->minimum(), 0);
    QCOMPARE(built.result.progress_bar->maximum(), 100);

    QTextBrowser *log = built.result.output_display;
    QCOMPARE(widget_at<QTextBrowser>(layout, 8), log);
    QCOMPARE(log->placeholderText(), QStringLiteral("Detailed progress will be shown here..."));
    QVERIFY(log->openExternalLinks());
    QVERIFY(log->isReadOnly());

    // Exactly three push buttons: the convert button and two "Browse".
    QCOMPARE(built.window->findChildren<QPushButton *>().size(), 3);
    // reset_output_display is a callable member, and it must be set.
    QVERIFY(built.result.reset_output_display);
}

void LayoutTest::directory_grid()
{
    Built built;
    auto *grid = qobject_cast<QGridLayout *>(built.result.layout->itemAt(2)->layout());
    QVERIFY(grid);
    // Rows 0 and 2 hold label, line edit and Browse button. Rows 1 and 3 hold only a help label in
    // column 1 spanning two columns, which leaves their column 0 empty.
    QCOMPARE(grid->rowCount(), 4);
    QCOMPARE(grid->columnCount(), 3);
    QVERIFY(!grid->itemAtPosition(1, 0) && !grid->itemAtPosition(3, 0));

    const auto label_at = [grid](int row, int column) {
        QLayoutItem *item = grid->itemAtPosition(row, column);
        return item ? qobject_cast<QLabel *>(item->widget()) : nullptr;
    };
    // Reports the item's spans as QSize(column span, row span), so QSize(2, 1) means two columns
    // by one row.
    const auto span_of = [grid](QWidget *widget) {
        int row, column, row_span, column_span;
        grid->getItemPosition(grid->indexOf(widget), &row, &column, &row_span, &column_span);
        return QSize(column_span, row_span);
    };

    QCOMPARE(label_at(0, 0)->text(), QStringLiteral("Input Directory:"));
    QCOMPARE(label_at(2, 0)->text(), QStringLiteral("Output Directory:"));
    QCOMPARE(grid->itemAtPosition(0, 1)->widget(), built.result.input_dir);
    QCOMPARE(grid->itemAtPosition(2, 1)->widget(), built.result.output_dir);
    for (QLineEdit *edit : {built.result.input_dir, built.result.output_dir}) {
        QVERIFY(edit->text().isEmpty());
        QVERIFY(edit->placeholderText().isEmpty());
    }

    const struct
    {
        int row;
        const char *line_edit;
        const char *help;
    } rows[] = {
        {0, "input",
         "Select the directory that contains your SD Card files with names like 00000001.WAV."},
        {2, "output",
         "Select the directory where your converted, renamed files will be written (must be "
         "empty)."},
    };
    for (const auto &row : rows) {
        auto *browse = qobject_cast<QPushButton *>(grid->itemAtPosition(row.row, 2)->widget());
        QVERIFY(browse);
        QCOMPARE(browse->text(), QStringLiteral("Browse"));
        // Each Browse button names the line edit it fills through a dynamic "lineEdit" property,
        // whose value is the string "input" or "output".
        QCOMPARE(browse->property("lineEdit").toString(), QLatin1String(row.line_edit));

        QLabel *help = label_at(row.row + 1, 1);
        QVERIFY(help);
        QCOMPARE(help->text(), QLatin1String(row.help));
        QCOMPARE(help->property("cssClass").toString(), QStringLiteral("help"));
        QVERIFY(help->wordWrap());
        QCOMPARE(span_of(help), QSize(2, 1));
    }
}

void LayoutTest::track_rows()
{
    Built built;
    auto *scroll_area = widget_at<QScrollArea>(built.result.layout, 5);
    QVERIFY(scroll_area && scroll_area->widget());
    auto *scroll_layout = qobject_cast<QVBoxLayout *>(scroll_area->widget()->layout());
    QVERIFY(scroll_layout);
    QCOMPARE(scroll_layout->spacing(), 2);
    QCOMPARE(scroll_layout->contentsMargins(), QMargins(5, 5, 5, 5));
    QCOMPARE(scroll_layout->count(), 32);
    QCOMPARE(built.result.track_inputs.size(), 32);

    // All 32 rows share the same shape: a label fixed at 70 pixels wide and a line edit. Only the
    // first two inputs carry a placeholder.
    for (int i = 0; i < 32; ++i) {
        auto *row = qobject_cast<QHBoxLayout *>(scroll_layout->itemAt(i)->layout());
        QVERIFY(row);
        QCOMPARE(row->spacing(), 6);
        QCOMPARE(row->count(), 2);
        auto *label = widget_at<QLabel>(row, 0);
        auto *input = widget_at<QLineEdit>(row, 1);
        QVERIFY(label && input);
        QCOMPARE(label->text(), QStringLiteral("Track %1:").arg(i + 1));
        QCOMPARE(label->minimumWidth(), 70);
        QCOMPARE(label->maximumWidth(), 70);
        QCOMPARE(built.result.track_inputs.at(i), input);
        // The inputs must belong to the scroll area's content widget so that they scroll with it.
        QCOMPARE(input->parentWidget(), scroll_area->widget());
        const QString placeholder = i == 0   ? QStringLiteral("01-Kick")
                                    : i == 1 ? QStringLiteral("02-Snare")
                                             : QString();
        QCOMPARE(input->placeholderText(), placeholder);
    }
}

// The application font is set before each build, so the new log inherits it. Its height must run
// from 4 to 8 lines: with a line spacing of 17 pixels, that is 68 to 136.
void LayoutTest::output_display_heights_follow_its_font()
{
    const QFont original = QApplication::font();
    for (const int point_size : {9, 14, 30}) {
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), point_size));
        Built built;
        QTextBrowser *log = built.result.output_display;
        const int line_spacing = QFontMetrics(QApplication::font()).lineSpacing();
        QCOMPARE(log->fontMetrics().lineSpacing(), line_spacing);
        QCOMPARE(log->minimumHeight(), 4 * line_spacing);
        QCOMPARE(log->maximumHeight(), 8 * line_spacing);
    }
    // Restores the font for later tests; a failing QCOMPARE returns early and skips this line.
    QApplication::setFont(original);
}

// Gathers every object name except Qt's "qt_" ones, and every dynamic property except Qt's "_q_"
// ones, so any extra name or property added to the layout fails this test. The three
// "cssClass=help" entries are the mapping help and the two directory help labels.
void LayoutTest::only_designed_names_and_properties()
{
    Built built;
    QStringList named;
    QStringList with_properties;
    for (const QObject *object : built.window->findChildren<QObject *>()) {
        if (!object->objectName().isEmpty() &&
            !object->objectName().startsWith(QLatin1String("qt_")))
            named << object->objectName();
        for (const QByteArray &name : object->dynamicPropertyNames()) {
            if (!name.startsWith("_q_"))
                with_properties << QString::fromLatin1(name) + QLatin1Char('=') +
                                       object->property(name).toString();
        }
    }
    named.sort();
    with_properties.sort();
    QCOMPARE(named, (QStringList{"headingLabel", "mappingLabel"}));
    QCOMPARE(with_properties, (QStringList{"cssClass=help", "cssClass=help", "cssClass=help",
                                           "lineEdit=input", "lineEdit=output"}));
}

// The rows show the rule: the image is fitted, keeping its aspect ratio, into a 600 x 144 logical
// box scaled by the ratio, then truncated. At 1.1 the box is 660 x 158.4, so 100 x 1000 gives
// 15.84 x 158.4, which becomes 15 x 158. At 1.0, 1200 x 300 takes min(0.5, 0.48), giving 576 x
// 144. At 2.0, 400 x 200 takes min(3, 1.44), giving 576 x 288.
void LayoutTest::logo_scaling_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QSize>("device_size");

    QTest::newRow("1.0 enlarges") << QSize(300, 72) << 1.0 << QSize(600, 144);
    QTest::newRow("1.0 reduces") << QSize(1200, 300) << 1.0 << QSize(576, 144);
    QTest::newRow("1.0 wide image") << QSize(2400, 144) << 1.0 << QSize(600, 36);
    QTest::newRow("1.1 box is 660 x 158") << QSize(6600, 100) << 1.1 << QSize(660, 10);
    QTest::newRow("1.1 height truncated") << QSize(100, 1000) << 1.1 << QSize(15, 158);
    QTest::newRow("2.0") << QSize(400, 200) << 2.0 << QSize(576, 288);
    QTest::newRow("2.0 shipped size") << QSize(1200, 288) << 2.0 << QSize(1200, 288);
}

void LayoutTest::logo_scaling()
{
    QFETCH(QSize, image);
    QFETCH(double, ratio);
    QFETCH(QSize, device_size);

    QPixmap logo(image);
    logo.fill(Qt::darkYellow);
    const QPixmap scaled = scale_logo(logo, ratio);
    QCOMPARE(scaled.size(), device_size);
    QCOMPARE(scaled.devicePixelRatio(), ratio);
    // The logical size, device size divided by ratio, must stay within 600 x 144; the 1e-9 slack
    // absorbs floating-point rounding.
    QVERIFY(scaled.deviceIndependentSize().width() <= 600.0 + 1e-9);
    QVERIFY(scaled.deviceIndependentSize().height() <= 144.0 + 1e-9);
}

// The first build uses the file beside the test executables, fitted down to 600 x 144. Then a 100
// x 50 deckmark.png on the "assets" search path must take precedence: it scales by min(6, 2.88) to
// 288 x 144.
void LayoutTest::logo_from_search_path_first()
{
    // Beside the test executables lies the shipped 1200 x 288 logo.
    {
        Built built;
        QCOMPARE(logo_of(built.result).size(), QSize(600, 144));
    }
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QPixmap small(100, 50);
    small.fill(Qt::darkYellow);
    QVERIFY(small.save(temp.filePath(QStringLiteral("deckmark.png")), "PNG"));
    QDir::setSearchPaths(QStringLiteral("assets"), {temp.path()});

    Built built;
    QCOMPARE(logo_of(built.result).size(), QSize(288, 144));
    // An empty label text shows that the picture was used, not the text fallback.
    QVERIFY(widget_at<QLabel>(built.result.layout, 0)->text().isEmpty());
}

void LayoutTest::reset_output_display_replaces_log()
{
    Built built;
    QVBoxLayout *layout = built.result.layout;
    // The QPointer turns null if the old log is deleted, which is how the check below tells
    // detaching from deleting.
    QPointer<QTextBrowser> old_log = built.result.output_display;
    // The new log's height comes from the old one's font, not its own.
    old_log->setFont(QFont(QStringLiteral("DejaVu Sans"), 28));
    const int old_line_spacing = old_log->fontMetrics().lineSpacing();
    // Ensures the font change really alters line spacing; otherwise the height check could not
    // show whose font was used.
    QVERIFY(old_line_spacing != QTextBrowser().fontMetrics().lineSpacing());
    const int items_before = layout->count();

    // The new log comes back as the return value, while built.result.output_display still points
    // at the old one.
    QTextBrowser *new_log = built.result.reset_output_display(built.result.output_display, layout);

    QVERIFY(old_log); // detached, not deleted
    QCOMPARE(old_log->parent(), nullptr);
    QCOMPARE(layout->indexOf(old_log), -1);
    QVERIFY(new_log && new_log != old_log);
    // With the count unchanged and the new log last, the old log was taken out and the replacement
    // appended in its place.
    QCOMPARE(layout->count(), items_before);
    QCOMPARE(widget_at<QTextBrowser>(layout, layout->count() - 1), new_log);
    QCOMPARE(new_log->parentWidget(), built.window.get());
    QCOMPARE(new_log->placeholderText(), QStringLiteral("Detailed progress will be shown here..."));
    QCOMPARE(new_log->minimumHeight(), 4 * old_line_spacing);
    // Unlike the log create_layout builds, the replacement has no height cap and does not open
    // external links.
    QCOMPARE(new_log->maximumHeight(), QWIDGETSIZE_MAX);
    QVERIFY(!new_log->openExternalLinks());
    // The detached log has no parent, so the test has to delete it itself.
    delete old_log.data();
}

QTEST_MAIN(LayoutTest)
#include "tst_layout.moc"
