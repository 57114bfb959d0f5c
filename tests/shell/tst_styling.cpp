// The application-wide dark styling: style, palette, font fallback and the
// exact style sheet text.

#include "app/gui_layout.h"
#include "app/utils.h"

#include "output_capture.h"

#include <QApplication>
#include <QFile>
#include <QPalette>
#include <QStyle>
#include <QtTest>

#include <utility>
#include <vector>

namespace {

// The style sheet line by line: leading blanks and the text after them.
QString expected_style_sheet()
{
    // Pairs of indent width and text. The empty first entry yields the leading newline, and {4,
    // ""} the trailing four blanks that style_sheet_is_exact checks; {12, "color: white;"} becomes
    // twelve spaces plus the text.
    const std::vector<std::pair<int, const char *>> lines = {
        {0, ""},
        {8, "* {"},
        {12, "font-family: 'Myriad Pro', Arial, sans-serif;"},
        {12, "font-size: 14px;"},
        {8, "}"},
        {8, "QLineEdit, QTextEdit, QTextBrowser {"},
        {12, "background-color: #2a2a2a;"},
        {12, "color: white;"},
        {12, "border: 1px solid #3a3a3a;"},
        {12, "padding: 4px;"},
        {12, "font-size: 13px;"},
        {8, "}"},
        {8, "QPushButton {"},
        {12, "background-color: #784400;"},
        {12, "color: white;"},
        {12, "padding: 6px;"},
        {12, "font-size: 13px;"},
        {8, "}"},
        {8, "QPushButton:hover {"},
        {12, "background-color: #9e5a00;"},
        {8, "}"},
        {8, "QScrollArea {"},
        {12, "border: 1px solid #3a3a3a;"},
        {8, "}"},
        {8, "QLabel#headingLabel {"},
        {12, "font-size: 20px;"},
        {12, "margin: 8px 0 12px 0;"},
        {8, "}"},
        {8, "QLabel[cssClass=\"help\"] {"},
        {12, "font-size: 12px;"},
        {12, "color: #aaaaaa;"},
        {8, "}"},
        {8, "QLabel#mappingLabel {"},
        {12, "font-size: 16px;"},
        {12, "margin-top: 16px;"},
        {12, "margin-left: -4px;"},
        {8, "}"},
        {8, "QScrollBar {"},
        {12, "width: 12px;"},
        {12, "height: 12px;"},
        {8, "}"},
        {4, ""},
    };
    QStringList text;
    for (const auto &[blanks, line] : lines)
        text << QString(blanks, QLatin1Char(' ')) + QLatin1String(line);
    // Joined with '\n' only, so the last line has no newline after it.
    return text.join(QLatin1Char('\n'));
}

} // namespace

class StylingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void style_sheet_is_exact();
    void palette_sets_its_roles_only_data();
    void palette_sets_its_roles_only();
    void font_falls_back_to_arial();

private:
    // Fusion's palette before apply_styles runs; it is the reference for the roles the styling
    // leaves untouched.
    QPalette fusion_palette_;
    // Whatever apply_styles printed to standard output, captured once for the whole test case.
    QByteArray printed_;
};

void StylingTest::initTestCase()
{
    // The style is set before the palette is read, so the reference reflects Fusion rather than
    // the platform default.
    QApplication::setStyle(QStringLiteral("Fusion"));
    fusion_palette_ = QApplication::palette();
    // Standard output is captured only while apply_styles runs.
    OutputCapture out(STDOUT_FILENO);
    apply_styles(*qApp);
    printed_ = out.finish();
}

void StylingTest::style_sheet_is_exact()
{
    const QString style_sheet = qApp->styleSheet();
    QCOMPARE(style_sheet.size(), 1044);
    QVERIFY(style_sheet.startsWith(QLatin1Char('\n')));
    QVERIFY(style_sheet.endsWith(QLatin1String("\n    ")));
    QVERIFY(!style_sheet.contains(QLatin1Char('\r')) && !style_sheet.contains(QLatin1Char('\t')));
    QCOMPARE(style_sheet, expected_style_sheet());

    // A style sheet wraps the style; without it the base style shows.
    qApp->setStyleSheet(QString());
    const QString style_name = QApplication::style()->name();
    qApp->setStyleSheet(style_sheet);
    QCOMPARE(style_name, QStringLiteral("fusion"));
}

void StylingTest::palette_sets_its_roles_only_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QColor>("colour");

    QTest::newRow("Window") << int(QPalette::Window) << QColor(Qt::black);
    QTest::newRow("WindowText") << int(QPalette::WindowText) << QColor(Qt::white);
    QTest::newRow("Base") << int(QPalette::Base) << QColor(Qt::black);
    QTest::newRow("AlternateBase") << int(QPalette::AlternateBase) << QColor(Qt::black);
    QTest::newRow("ToolTipBase") << int(QPalette::ToolTipBase) << QColor(Qt::black);
    QTest::newRow("ToolTipText") << int(QPalette::ToolTipText) << QColor(Qt::white);
    QTest::newRow("Text") << int(QPalette::Text) << QColor(Qt::white);
    QTest::newRow("Button") << int(QPalette::Button) << QColor(Qt::black);
    QTest::newRow("ButtonText") << int(QPalette::ButtonText) << QColor(Qt::white);
    QTest::newRow("BrightText") << int(QPalette::BrightText) << QColor(Qt::red);
    QTest::newRow("Link") << int(QPalette::Link) << QColor(Qt::blue);
    QTest::newRow("Highlight") << int(QPalette::Highlight) << QColor(Qt::green);
    QTest::newRow("HighlightedText") << int(QPalette::HighlightedText) << QColor(Qt::black);
    // Left as Fusion gives them.
    for (const QPalette::ColorRole role :
         {QPalette::Light, QPalette::Midlight, QPalette::Dark, QPalette::Mid, QPalette::Shadow,
          QPalette::LinkVisited, QPalette::PlaceholderText, QPalette::NoRole})
        QTest::addRow("untouched %d", int(role)) << int(role) << QColor();
}

void StylingTest::palette_sets_its_roles_only()
{
    QFETCH(int, role);
    QFETCH(QColor, colour);

    const QPalette palette = QApplication::palette();
    // Each role is checked in all three colour groups.
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const auto colour_role = QPalette::ColorRole(role);
        const QColor expected =
            colour.isValid() ? colour : fusion_palette_.color(group, colour_role);
        QCOMPARE(palette.color(group, colour_role), expected);
    }
}

void StylingTest::font_falls_back_to_arial()
{
    if (QFile::exists(resource_path(QStringLiteral("fonts/MYRIADPRO-REGULAR.OTF"))))
        QSKIP("a font file is installed beside the tests; the start-up tests cover that case");
    QCOMPARE(printed_, QByteArray("Warning: Could not load custom font, using system default\n"));
    QCOMPARE(QApplication::font().family(), QStringLiteral("Arial"));
    QCOMPARE(QApplication::font().pointSize(), 14);
}

QTEST_MAIN(StylingTest)
#include "tst_styling.moc"
