/*
 * Shows the help pages held in the program's resources, with contents, index and text search
 * beside a browser. The window's constructor reads each page once and takes from it the title, the
 * lower-case text for searching and the index topics. List items carry their link under
 * Qt::UserRole, and opening one leads through showPage to the browser. The help commands go
 * through OpenHelp, which makes the window or reuses it and lets start() choose what it shows.
 */
#include "ui/help_window.h"

#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QRegularExpression>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

#include "core/commands.h"
#include "core/strings.h"
#include "ui/mail_windows.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"

namespace nollex::ui {

namespace {

// The pages in contents order; their titles come from the pages.
constexpr const char* kPageFiles[] = {"index.html",    "start.html",    "windows.html",
                                      "commands.html", "settings.html", "files.html",
                                      "batch.html",    "help.html"};

// The browser is given the URL form of the resource path, while ReadPage opens the same file with
// the form QFile takes. Both prefixes have to name one folder.
QString PageUrl(const char* file) {
    return QStringLiteral("qrc:/help/") + QLatin1String(file);
}

// A page that cannot be opened gives an empty string; it still gets its place in the contents,
// with an empty title and no topics.
QString ReadPage(const char* file) {
    QFile page(QStringLiteral(":/help/") + QLatin1String(file));
    if (!page.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(page.readAll());
}

// The dot option lets a title run over several lines. Without a title element the capture, and so
// the result, is empty.
QString TitleOf(const QString& html) {
    static const QRegularExpression title(QStringLiteral("<title>(.*?)</title>"),
                                          QRegularExpression::DotMatchesEverythingOption);
    return title.match(html).captured(1).trimmed();
}

QString PlainText(const QString& html) {
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

QPointer<HelpWindow>& helpWindow() {
    static QPointer<HelpWindow> window;
    return window;
}

}  // namespace

std::vector<HelpTopic> HelpPages() {
    std::vector<HelpTopic> pages;
    for (const char* file : kPageFiles)
        pages.push_back({TitleOf(ReadPage(file)), PageUrl(file)});
    return pages;
}

HelpWindow::HelpWindow(QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_tabs(new QTabWidget(this)),
      m_contents(new QListWidget(this)),
      m_indexFilter(new QLineEdit(this)),
      m_index(new QListWidget(this)),
      m_searchField(new QLineEdit(this)),
      m_results(new QListWidget(this)),
      m_browser(new QTextBrowser(this)) {
    setWindowTitle(QtString(Id(Str::HelpWindowTitle)));

    // Every page, and every heading with an id as an index topic.
    static const QRegularExpression heading(
        QStringLiteral("<h[123] id=\"([^\"]+)\">(.*?)</h[123]>"),
        QRegularExpression::DotMatchesEverythingOption);
    for (const char* file : kPageFiles) {
        const QString html = ReadPage(file);
        m_pages.push_back({PageUrl(file), TitleOf(html), PlainText(html).toLower()});
        auto* item = new QListWidgetItem(m_pages.back().title, m_contents);
        item->setData(Qt::UserRole, m_pages.back().url);
        // An h2 in windows.html with the id "rules" and the text "Rules" gives the topic "Rules",
        // linked to that page with "#rules" added. The pattern allows no attribute besides id.
        for (const QRegularExpressionMatch& match : heading.globalMatch(html)) {
            m_topics.push_back({PlainText(match.captured(2)).trimmed(),
                                PageUrl(file) + QLatin1Char('#') + match.captured(1)});
        }
        // Bold terms become topics too, linked to their page without an anchor. The dot stops at a
        // line break here, so a term that runs over two lines is not taken.
        static const QRegularExpression term(QStringLiteral("<b>(.*?)</b>"));
        for (const QRegularExpressionMatch& match : term.globalMatch(html)) {
            m_topics.push_back({PlainText(match.captured(1)).trimmed(), PageUrl(file)});
        }
    }
    std::sort(m_topics.begin(), m_topics.end(), [](const HelpTopic& a, const HelpTopic& b) {
        return QString::compare(a.title, b.title, Qt::CaseInsensitive) < 0;
    });
    // unique drops only neighbours, so it relies on the sort above ignoring case in the same way:
    // "Mailbox" and "mailbox" end up side by side and one remains.
    m_topics.erase(std::unique(m_topics.begin(), m_topics.end(),
                               [](const HelpTopic& a, const HelpTopic& b) {
                                   return a.title.compare(b.title, Qt::CaseInsensitive) == 0;
                               }),
                   m_topics.end());
    filterIndex({});

    auto* indexPane = new QWidget(this);
    auto* indexLayout = new QVBoxLayout(indexPane);
    indexLayout->addWidget(m_indexFilter);
    indexLayout->addWidget(m_index);
    m_indexFilter->setPlaceholderText(QtString(Id(Str::HelpIndexHint)));
    auto* searchPane = new QWidget(this);
    auto* searchLayout = new QVBoxLayout(searchPane);
    searchLayout->addWidget(m_searchField);
    searchLayout->addWidget(m_results);
    m_searchField->setPlaceholderText(QtString(Id(Str::HelpSearchHint)));

    m_tabs->addTab(m_contents, QtString(Id(Str::HelpContentsTab)));
    m_tabs->addTab(indexPane, QtString(Id(Str::HelpIndexTab)));
    m_tabs->addTab(searchPane, QtString(Id(Str::HelpSearchTab)));

    auto* splitter = new QSplitter(this);
    splitter->addWidget(m_tabs);
    splitter->addWidget(m_browser);
    splitter->setStretchFactor(1, 3);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);
    resize(820, 560);

    // The null test is needed for Enter in the index filter, which passes item(0), and that is
    // null when no topic matches.
    auto open = [this](QListWidgetItem* item) {
        if (item)
            showPage(item->data(Qt::UserRole).toString());
    };
    for (QListWidget* list : {m_contents, m_index, m_results}) {
        connect(list, &QListWidget::itemActivated, this, open);
        connect(list, &QListWidget::itemClicked, this, open);
    }
    connect(m_indexFilter, &QLineEdit::textChanged, this, &HelpWindow::filterIndex);
    connect(m_indexFilter, &QLineEdit::returnPressed, this, [this, open] {
        open(m_index->currentItem() ? m_index->currentItem() : m_index->item(0));
    });
    connect(m_searchField, &QLineEdit::returnPressed, this, &HelpWindow::runSearch);
    // Links to other sites open on the desktop, not in here.
    m_browser->setOpenExternalLinks(true);
    showPage(PageUrl(kPageFiles[0]));
}

// The numbers 0 and 2 follow the order of the constructor's addTab calls and must change with it.
// Search leaves the browser's page alone, and HowToUseHelp leaves the tab.
void HelpWindow::start(Start where) {
    switch (where) {
        case Start::Contents:
            m_tabs->setCurrentIndex(0);
            showPage(PageUrl(kPageFiles[0]));
            m_contents->setFocus();
            break;
        case Start::Search:
            m_tabs->setCurrentIndex(2);
            m_searchField->clear();
            m_searchField->setFocus();
            break;
        case Start::HowToUseHelp:
            showPage(PageUrl("help.html"));
            m_browser->setFocus();
            break;
    }
}

void HelpWindow::showPage(const QString& url) {
    m_browser->setSource(QUrl(url));
}

// Rebuilds the list from m_topics on each change of the filter. The text may stand anywhere in a
// title, so "box" keeps "Mailbox"; an empty text keeps all topics.
void HelpWindow::filterIndex(const QString& text) {
    m_index->clear();
    for (const HelpTopic& topic : m_topics) {
        if (text.isEmpty() || topic.title.startsWith(text, Qt::CaseInsensitive) ||
            topic.title.contains(text, Qt::CaseInsensitive)) {
            auto* item = new QListWidgetItem(topic.title, m_index);
            item->setData(Qt::UserRole, topic.url);
        }
    }
    // Selecting the first row opens no page; it gives Enter in the filter field an item to open.
    if (m_index->count() > 0)
        m_index->setCurrentRow(0);
}

std::vector<HelpTopic> HelpWindow::search(const QString& words) const {
    const QStringList wanted =
        words.toLower().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    std::vector<HelpTopic> found;
    // With no words all_of would hold for each page, so blank input is turned away here.
    if (wanted.isEmpty())
        return found;
    for (const Page& page : m_pages) {
        // The page text was lowered in the constructor and the words above, so case plays no part.
        // Words also match inside longer ones: "Mail BOX" finds a page that has only "mailbox".
        if (std::all_of(wanted.begin(), wanted.end(),
                        [&](const QString& word) { return page.text.contains(word); })) {
            found.push_back({page.title, page.url});
        }
    }
    return found;
}

void HelpWindow::runSearch() {
    m_results->clear();
    for (const HelpTopic& topic : search(m_searchField->text())) {
        auto* item = new QListWidgetItem(topic.title, m_results);
        item->setData(Qt::UserRole, topic.url);
    }
    // With results the focus moves to the list, so Enter can open the first; with none it stays
    // where it was.
    if (m_results->count() > 0) {
        m_results->setCurrentRow(0);
        m_results->setFocus();
    }
}

void HelpWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    // The modifiers are compared as a whole, so Ctrl+Alt+Left is not taken here and goes on to
    // QWidget.
    if (event->modifiers() == Qt::AltModifier && event->key() == Qt::Key_Left) {
        m_browser->backward();
        return;
    }
    if (event->modifiers() == Qt::AltModifier && event->key() == Qt::Key_Right) {
        m_browser->forward();
        return;
    }
    QWidget::keyPressEvent(event);
}

HelpWindow* CurrentHelpWindow() {
    return helpWindow();
}

namespace {

void OpenHelp(HelpWindow::Start where) {
    QPointer<HelpWindow>& window = helpWindow();
    // Closing deletes the window through WA_DeleteOnClose and the QPointer turns null, so the next
    // command builds a fresh one. A window still open is reused and keeps its browsing history.
    if (!window) {
        window = new HelpWindow(CurrentMainWindow());
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    window->start(where);
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

void InstallHelp() {
    RegisterCommand(Command::Contents, [](bool, int) { OpenHelp(HelpWindow::Start::Contents); });
    RegisterCommand(Command::SearchForHelpOn,
                    [](bool, int) { OpenHelp(HelpWindow::Start::Search); });
    RegisterCommand(Command::HowToUseHelp,
                    [](bool, int) { OpenHelp(HelpWindow::Start::HowToUseHelp); });
}

}  // namespace nollex::ui
