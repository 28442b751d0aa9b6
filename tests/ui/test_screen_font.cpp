// links: nollex_ui nollex_store nollex_core
// The screen font: made from ScreenFont and ScreenFontSize with its
// fallbacks, measured, given to the texts, fields and lists of every kind of
// window and changed in all of them when the Configuration dialog's OK is
// pressed, with the layouts following the metrics; and no text cut off and
// the marks and toolbar pictures drawn sharp, at one device pixel per pixel
// and (the same program run with QT_SCALE_FACTOR=2) on a screen of twice
// the density.

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLineEdit>
#include <QListView>
#include <QMdiArea>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTextEdit>
#include <QtTest>
#include <set>

#include "core/commands.h"
#include "core/settings.h"
#include "mail_window_fixture.h"
#include "ui/composition_window.h"
#include "ui/filters_window.h"
#include "ui/find_window.h"
#include "ui/mailbox_window.h"
#include "ui/mailboxes_window.h"
#include "ui/message_pictures.h"
#include "ui/ph_window.h"
#include "ui/reading_window.h"
#include "ui/screen_font.h"
#include "ui/settings_dialogs.h"
#include "ui/text_window.h"

using namespace nollex;
using namespace nollex::ui;
using nollex::test::KeepScreenshot;
using nollex::test::MailWindowEnvironment;

namespace {

// The two faces differ in family and in pitch, so a swap from one to the other shows in the family
// name and in the metrics. init() skips when either is missing.
const QString kMono = QStringLiteral("DejaVu Sans Mono");
const QString kSerif = QStringLiteral("DejaVu Serif");
// Letters that reach the top and the bottom of a line.
const QString kTallText = QStringLiteral("Mgjpqy");

// The match is exact and case-sensitive, so the family must be spelled as the font database spells
// it.
bool Installed(const QString& family) {
    return QFontDatabase::families().contains(family);
}

// Writes the two settings and nothing more. Tests that open windows afterwards call
// CreateScreenFont() next; those that just ask ScreenFont() for the font do not.
void SetScreenFont(const QString& face, int size) {
    (void)SetSetting(SettingId::ScreenFont, face.toStdString());
    (void)SetSettingInt(SettingId::ScreenFontSize, size);
}

// The static flag lasts as long as the process, so a second call returns before installing
// anything again.
void InstallOnce() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    test::InstallMailWindowsOnce();
    InstallFindWindows();
    InstallPhWindow();
    InstallFiltersWindow();
    InstallTextWindows();
}

// Looks at the ancestors strictly between `widget` and `root`. The line edit inside a number field
// has the QSpinBox as a parent and gives true; a text editor placed in a plain container gives
// false, because the widget itself is not tested. If `root` is not an ancestor, the walk ends at
// the top of the parent chain.
bool InsideCompound(QWidget* widget, QWidget* root) {
    for (QWidget* up = widget->parentWidget(); up && up != root; up = up->parentWidget()) {
        if (qobject_cast<QComboBox*>(up) || qobject_cast<QAbstractSpinBox*>(up) ||
            qobject_cast<QAbstractItemView*>(up) || qobject_cast<QPlainTextEdit*>(up) ||
            qobject_cast<QTextEdit*>(up))
            return true;
    }
    return false;
}

// The texts, fields and lists of a window (not the parts of pop-up lists,
// number fields and views).
std::vector<QWidget*> TextWidgets(QWidget* window) {
    std::vector<QWidget*> found;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        bool text = qobject_cast<QLineEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget) ||
                    qobject_cast<QTextEdit*>(widget) || qobject_cast<QAbstractItemView*>(widget);
        // findChildren() descends through all levels, so it also returns the inner editors of
        // compound controls and children that are top-level windows of their own. Both are dropped
        // here, as neither is a text of this window.
        if (text && !widget->isWindow() && !InsideCompound(widget, window))
            found.push_back(widget);
    }
    return found;
}

// Names the offending widget in a failure message. The family and size are those the font asks
// for, which can differ from the font matched on the display.
QString Describe(const QWidget* widget, const QWidget* window) {
    return QStringLiteral("%1 in %2: %3 %4pt")
        .arg(QString::fromLatin1(widget->metaObject()->className()),
             QString::fromLatin1(window->metaObject()->className()), widget->font().family())
        .arg(widget->font().pointSize());
}

// The first and last pixel rows of `area` (device pixels) that hold dark ink;
// {-1, -1} when there is none.
std::pair<int, int> InkRows(const QImage& image, const QRect& area) {
    int top = -1, bottom = -1;
    // Clipping to the image keeps pixel() from reading outside it. An area wholly outside becomes
    // empty, the loops do not run and the result stays {-1, -1}.
    const QRect box = area.intersected(image.rect());
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            // Gray runs from 0 for black to 255 for white. A black edge pixel covering half its
            // square on white comes out near 127 and is not counted, so faint smoothing at the rim
            // of a letter does not widen the ink.
            if (qGray(image.pixel(x, y)) < 110) {
                if (top < 0)
                    top = y;
                // Overwritten on every row with ink, so it ends as the last such row; blank rows
                // between do not matter. One dark pixel settles a row, hence the break.
                bottom = y;
                break;
            }
        }
    }
    return {top, bottom};
}

// How many device pixel rows the text's ink takes when nothing cuts it.
int WholeInkHeight(const QFont& font, const QString& text, qreal ratio) {
    QFontMetrics fm(font);
    // The 20 extra pixels leave 10 on each side of the text, so strokes that reach past the
    // advance or the line height still land inside the image.
    const QSize logical(fm.horizontalAdvance(text) + 20, fm.height() + 20);
    // The image is sized in device pixels while the painter keeps working in logical ones: at
    // ratio 2 a logical 80 by 40 becomes 160 by 80 pixels, and the text is drawn at twice the
    // resolution.
    QImage image(logical * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the image is read.
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(10, 10 + fm.ascent(), text);
    }
    auto [top, bottom] = InkRows(image, image.rect());
    // Both rows are inclusive: ink from row 12 to row 30 is 19 rows high. Without ink the height
    // is 0.
    return top < 0 ? 0 : bottom - top + 1;
}

// Scales position and size separately: at ratio 2, (5, 7, 100, 20) becomes (10, 14, 200, 40). At a
// fractional ratio the far edge may round one pixel differently from a scaled right or bottom
// edge.
QRect ToDevice(const QRect& logical, qreal ratio) {
    return QRect(qRound(logical.x() * ratio), qRound(logical.y() * ratio),
                 qRound(logical.width() * ratio), qRound(logical.height() * ratio));
}

// The text drawn in `logicalArea` of `widget` shows whole: its ink is as high
// as the text drawn with nothing around it, and touches neither edge.
void ExpectWholeText(QWidget* widget, const QRect& logicalArea, const QString& text,
                     const char* picture) {
    // The grab draws the whole widget with its children, so `logicalArea` must be in this widget's
    // coordinates, not its viewport's. A check that fails in this helper returns from the helper
    // alone; the calling test is marked failed but runs on.
    const QPixmap grabbed = widget->grab();
    const qreal ratio = grabbed.devicePixelRatio();
    // The picture really has the density of the screen the test runs on.
    QCOMPARE(ratio, qApp->devicePixelRatio());
    const QImage image = grabbed.toImage();
    // Kept ahead of the ink checks, so the call is made for a picture that then fails them.
    KeepScreenshot(image, picture);
    const QRect area = ToDevice(logicalArea, ratio);
    auto [top, bottom] = InkRows(image, area);
    QVERIFY2(top >= 0, picture);
    // Ink in the first or last row of the area could be the remains of a cut letter, so the
    // comparison is strict: in an area of rows 40 to 59 the ink must lie within 41 to 58.
    QVERIFY2(top > area.top() && bottom < area.bottom(), picture);
    const int whole = WholeInkHeight(widget->font(), text, ratio);
    // One row of difference is allowed, since the baseline may fall on another fraction of a pixel
    // than in the reference drawing. Ink in rows 44 to 57 is 14 rows, and a reference of 13 to 15
    // passes.
    QVERIFY2(std::abs((bottom - top + 1) - whole) <= 1,
             qPrintable(QStringLiteral("%1: ink %2 rows, whole text %3")
                            .arg(QString::fromLatin1(picture))
                            .arg(bottom - top + 1)
                            .arg(whole)));
}

}  // namespace

// Qt Test runs initTestCase() once, then init() and cleanup() around every test function and every
// data row, so each row starts with a new environment and must write the settings it relies on.
class ScreenFontTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { InstallOnce(); }
    void init() {
        m_env = std::make_unique<MailWindowEnvironment>();
        if (!Installed(kMono) || !Installed(kSerif))
            QSKIP("the DejaVu fonts are not installed");
    }
    void cleanup() {
        // The environment, and the main window it holds, goes before the font is released.
        m_env.reset();
        ReleaseScreenFont();
    }

    // `size` is the stored setting and `points` the size expected from it; they differ in the rows
    // where the setting is 0 or negative.
    void fontAndMetricsFollowTheSettings_data() {
        QTest::addColumn<QString>("face");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("points");
        QTest::addColumn<QString>("family");  // empty: a fixed-pitch substitute
        QTest::newRow("installed face") << kSerif << 14 << 14 << kSerif;
        QTest::newRow("size 0 is 10 points") << kMono << 0 << 10 << kMono;
        QTest::newRow("negative size is 10 points") << kSerif << -3 << 10 << kSerif;
        QTest::newRow("missing face")
            << QStringLiteral("Nollex No Such Face") << 11 << 11 << QString();
        // The expected family is asked of the system when the table is built, so this row does not
        // depend on which fixed-pitch font the machine has.
        QTest::newRow("empty face: the system's fixed-pitch font")
            << QString() << 9 << 9
            << QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
    }
    void fontAndMetricsFollowTheSettings() {
        QFETCH(QString, face);
        QFETCH(int, size);
        QFETCH(int, points);
        QFETCH(QString, family);
        SetScreenFont(face, size);
        const QFont font = ScreenFont();
        // A QFont keeps the family it was asked for even when that is missing. QFontInfo reports
        // the font really matched, which is what the fallback rows need.
        const QFontInfo info(font);
        QCOMPARE(info.pointSize(), points);
        QCOMPARE(font.weight(), QFont::Normal);
        if (family.isEmpty()) {
            QVERIFY(!info.family().isEmpty());
            QVERIFY2(info.fixedPitch(), qPrintable(info.family()));
        } else {
            QCOMPARE(info.family(), family);
        }
        // The metrics are those of the font actually shown.
        const QFontMetrics fm(font);
        const ScreenMetrics& metrics = ScreenFontMetrics();
        QCOMPARE(metrics.characterWidth, fm.averageCharWidth());
        QCOMPARE(metrics.wideCharacterWidth, metrics.characterWidth + 1);
        // A negative leading counts as 0: height 17 with leading -1 gives 17, with leading 2 it
        // gives 19.
        QCOMPARE(metrics.screenLineHeight, fm.height() + std::max(fm.leading(), 0));
        // A field of fieldHeight shows its line whole.
        QLineEdit field;
        field.setFont(font);
        QVERIFY2(field.sizeHint().height() <= metrics.fieldHeight,
                 qPrintable(QString::number(field.sizeHint().height())));
    }

    // The lists offer the display's fonts, sorted without regard to case,
    // with the current setting chosen; the printer list only fonts that print.
    void theDialogListsTheFontsOfDisplayAndPrinter() {
        (void)SetSetting(SettingId::ScreenFont, kSerif.toLower().toStdString());
        (void)SetSetting(SettingId::PrinterFont, kMono.toStdString());
        // Built after the settings are written. The screen face is stored in lower case, yet the
        // list must show it in the database's own spelling, so the lookup has to ignore case.
        ConfigurationDialog dialog;
        auto* screen = qobject_cast<QComboBox*>(dialog.control(SettingId::ScreenFont));
        auto* printer = qobject_cast<QComboBox*>(dialog.control(SettingId::PrinterFont));
        QCOMPARE(screen->currentText(), kSerif);
        QCOMPARE(printer->currentText(), kMono);
        for (QComboBox* list : {screen, printer}) {
            for (int i = 1; i < list->count(); ++i) {
                QVERIFY2(QString::compare(list->itemText(i - 1), list->itemText(i),
                                          Qt::CaseInsensitive) <= 0,
                         qPrintable(list->itemText(i)));
            }
        }
        // Equal counts show that choosing the current face did not add a second entry for it.
        QCOMPARE(screen->count(), int(ScreenFontNames().size()));
        for (int i = 0; i < printer->count(); ++i)
            QVERIFY(QFontDatabase::isScalable(printer->itemText(i)));
    }

    // A stored size that is not positive stands for the default size: the
    // dialog shows that size, and OK alone leaves both fonts as they were.
    void aSizeThatIsNotPositiveSurvivesOk_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -3;
    }
    void aSizeThatIsNotPositiveSurvivesOk() {
        QFETCH(int, size);
        (void)SetSetting(SettingId::POPAccount, "fred@pop.example.com");
        SetScreenFont(kMono, size);
        (void)SetSettingInt(SettingId::PrinterFontSize, size);
        QCOMPARE(QFontInfo(ScreenFont()).pointSize(), 10);
        ConfigurationDialog dialog;
        // The cast gives null if a control is not a QSpinBox, and the value() calls below would
        // then dereference it.
        auto sizeField = [&](SettingId id) { return qobject_cast<QSpinBox*>(dialog.control(id)); };
        QCOMPARE(sizeField(SettingId::ScreenFontSize)->value(), 10);
        // The defaults differ: the same stored 0 or -3 shows as 10 for the screen and 12 for the
        // printer.
        QCOMPARE(sizeField(SettingId::PrinterFontSize)->value(), 12);
        QVERIFY(dialog.apply());
        QCOMPARE(QFontInfo(ScreenFont()).pointSize(), 10);
        const int printer = GetSettingInt(SettingId::PrinterFontSize);
        // Either outcome leaves the printer font alone: the default written out as 12, or a stored
        // value that still stands for it.
        QVERIFY2(printer == 12 || printer <= 0, qPrintable(QString::number(printer)));
    }

    void okGivesTheNewFontToEveryWindow() {
        SetScreenFont(kMono, 9);
        // The font is made before the windows open, so they start in the 9 point face that the
        // first expectFont() looks for.
        CreateScreenFont();
        MailboxPtr in = m_env->mailbox();
        QVERIFY(in);
        for (int i = 0; i < 3; ++i)
            QVERIFY(m_env->append(*in, {}));
        MailboxWindow* list = OpenMailboxWindow(in);
        QVERIFY(list);
        list->selectOnly(*in->summaries[0]);
        list->openSelected();
        QVERIFY(RunCommand(Command::TraceWindow));
        QVERIFY(RunCommand(Command::Ph));
        QVERIFY(RunCommand(Command::Find));
        QVERIFY(RunCommand(Command::Filters));
        QVERIFY(OpenTextFile(std::string()));
        QVERIFY(OpenSignatureWindow(1));
        QVERIFY(OpenNewComposition({}));
        m_env->mainWindow().addDocumentWindow(new MailboxesWindow);
        QApplication::processEvents();

        // The list is taken once and used before and after the dialogs, so the later checks apply
        // to the very windows that were open, not to reopened ones.
        const std::vector<DocumentWindow*> windows = m_env->mainWindow().documentWindows();
        std::set<int> kinds;
        // A mailbox window reports another kind while messages are selected, as here after
        // selectOnly(), so both kinds are folded into one.
        for (DocumentWindow* window : windows)
            kinds.insert(window->kind() == KindMailboxWithSelection ? KindMailbox : window->kind());
        // Sets are compared whole: a window that failed to open and an unexpected extra kind both
        // fail.
        QCOMPARE(kinds,
                 (std::set<int>{KindMailbox, KindReading, KindComposition, KindFind, KindMailboxes,
                                KindSignature, KindPh, KindFilters, KindTrace, KindTextFile}));
        // A window without any text widget fails rather than passing unchecked. A failing check
        // leaves the lambda, not the test.
        auto expectFont = [&](const QString& family, int points) {
            for (DocumentWindow* window : windows) {
                const std::vector<QWidget*> texts = TextWidgets(window);
                QVERIFY2(!texts.empty(), window->metaObject()->className());
                for (QWidget* widget : texts) {
                    QVERIFY2(QFontInfo(widget->font()).family() == family &&
                                 widget->font().pointSize() == points,
                             qPrintable(Describe(widget, window)));
                }
                // Pop-up lists such as the priority control keep the toolkit's font.
                for (QComboBox* popup : window->findChildren<QComboBox*>()) {
                    QVERIFY2(popup->font() == QApplication::font(popup),
                             qPrintable(Describe(popup, window)));
                }
            }
        };
        expectFont(kMono, 9);
        // Measured in the 9 point face, to be compared with the row height after the change to 16
        // points.
        const int rowBefore = list->view().visualRect(list->model().index(0)).height();

        // Cancel changes nothing.
        {
            ConfigurationDialog dialog(&m_env->mainWindow());
            qobject_cast<QComboBox*>(dialog.control(SettingId::ScreenFont))->setCurrentText(kSerif);
            qobject_cast<QSpinBox*>(dialog.control(SettingId::ScreenFontSize))->setValue(16);
            dialog.show();
            QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
        }
        expectFont(kMono, 9);

        // OK changes every window at once.
        {
            (void)SetSetting(SettingId::POPAccount, "fred@pop.example.com");
            ConfigurationDialog dialog(&m_env->mainWindow());
            qobject_cast<QComboBox*>(dialog.control(SettingId::ScreenFont))->setCurrentText(kSerif);
            qobject_cast<QSpinBox*>(dialog.control(SettingId::ScreenFontSize))->setValue(16);
            dialog.show();
            QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
            // mouseClick() delivers its events before it returns, so an accepted dialog is already
            // hidden here.
            QVERIFY(!dialog.isVisible());
        }
        QCOMPARE(GetSetting(SettingId::ScreenFont), kSerif.toStdString());
        expectFont(kSerif, 16);
        m_env->mainWindow().mdiArea()->tileSubWindows();
        QApplication::processEvents();
        KeepScreenshot(m_env->mainWindow().grab().toImage(), "font_changed_windows");

        // The mailbox list is laid out in the new font: columns in its
        // characters, lines one text line high.
        const QFontMetrics fm(ScreenFont());
        QCOMPARE(list->metrics().characterWidth, fm.averageCharWidth());
        // The row may get its new height through later events, so this retries while running the
        // event loop. The 2 is the row's spare height: a font 20 pixels high gives rows of 22.
        QTRY_COMPARE(list->view().visualRect(list->model().index(0)).height(), fm.height() + 2);
        QVERIFY(list->view().visualRect(list->model().index(0)).height() > rowBefore);
        QVERIFY(list->view().visualRect(list->model().index(0)).height() >=
                ScreenFontMetrics().screenLineHeight);
    }

    // Drawn with as many device pixels as the screen has, not enlarged.
    void picturesFollowTheScreensDensity() {
        const qreal ratio = qApp->devicePixelRatio();
        for (const QPixmap& mark : {PriorityPicture(1), PriorityPicture(2), PriorityPicture(4),
                                    PriorityPicture(5), AttachmentPicture()}) {
            QCOMPARE(mark.devicePixelRatio(), ratio);
            // A mark of the right logical size but drawn at one density would pass on an ordinary
            // screen and fail here at ratio 2, where twice the pixels are wanted each way.
            QCOMPARE(mark.size(), QSize(MarkSize, MarkSize) * ratio);
        }
        for (ToolPicture tool : {ToolPicture::Trash, ToolPicture::Reply, ToolPicture::Print,
                                 ToolPicture::ShowAllHeaders}) {
            // QIcon does not enlarge a picture beyond the pixels it has, so at ratio 2 an icon
            // holding just 16 by 16 pixels would come back too small.
            const QPixmap shown = ToolIcon(tool).pixmap(QSize(16, 16), ratio);
            QCOMPARE(shown.size(), QSize(16, 16) * ratio);
        }
    }

    void noTextIsCutOff_data() {
        QTest::addColumn<QString>("face");
        QTest::addColumn<int>("size");
        QTest::newRow("mono 9") << kMono << 9;
        QTest::newRow("serif 20") << kSerif << 20;
    }
    void noTextIsCutOff() {
        QFETCH(QString, face);
        QFETCH(int, size);
        SetScreenFont(face, size);
        CreateScreenFont();
        MailboxPtr in = m_env->mailbox();
        QVERIFY(in);
        MailWindowEnvironment::Message message;
        message.from = kTallText.toStdString() + " <joe@example.com>";
        message.subject = kTallText.toStdString();
        SummaryPtr s = m_env->append(*in, message);
        QVERIFY(s);
        MailboxWindow* list = OpenMailboxWindow(in);
        QVERIFY(list);
        // A selected line is drawn in highlight colours, which would upset the search for dark
        // ink.
        list->view().clearSelection();
        QApplication::processEvents();

        // The subject column of the message's line.
        QRect line = list->view().visualRect(list->model().index(0));
        QCOMPARE(line.height(), QFontMetrics(ScreenFont()).height() + 2);
        // The fourth column position is the left edge of the subject; 2 pixels in, the area starts
        // clear of that edge.
        const int subjectLeft = list->positions()[3] + 2;
        QRect subject(subjectLeft, line.top(), line.width() - subjectLeft, line.height());
        // visualRect() is relative to the viewport, while the picture is of the whole view, so the
        // rectangle is moved by the viewport's offset.
        subject.translate(list->view().viewport()->pos());
        ExpectWholeText(&list->view(), subject, kTallText, "font_mailbox_line");

        // A one-line field and a text.
        list->selectOnly(*s);
        list->openSelected();
        auto* reading = qobject_cast<ReadingWindow*>(m_env->mainWindow().frontWindow());
        QVERIFY(reading);
        QLineEdit* field = reading->subjectField();
        QCOMPARE(field->text(), kTallText);
        QApplication::processEvents();
        QVERIFY(field->height() >= QFontMetrics(field->font()).height());
        // The field itself is grabbed, so its contents rectangle needs no moving.
        ExpectWholeText(field, field->contentsRect(), kTallText, "font_subject_field");

        TextWindow* text = OpenTextFile(std::string());
        QVERIFY(text);
        text->editor()->setPlainText(kTallText);
        text->editor()->setCursorWidth(0);  // only the letters are ink
        text->setModified(false);
        QApplication::processEvents();
        // After setPlainText() the cursor stands at the start, so its rectangle gives the top and
        // height of the first line.
        const QRect first = text->editor()->cursorRect(text->editor()->textCursor());
        // Grown by one pixel above and below, because ExpectWholeText() rejects ink on the edge
        // rows and tall letters may fill the line: top 4 and height 20 become 3 and 22.
        QRect lineArea(0, first.top() - 1, text->editor()->viewport()->width(), first.height() + 2);
        lineArea.translate(text->editor()->viewport()->pos());
        ExpectWholeText(text->editor(), lineArea, kTallText, "font_text_window");
    }

private:
    std::unique_ptr<MailWindowEnvironment> m_env;
};

QTEST_MAIN(ScreenFontTest)
#include "test_screen_font.moc"
