#pragma once
// The help window: the program's own HTML pages (compiled into the
// program) in a browser, with a contents list, an index of the topics and
// a full-text search across the pages.

#include <QString>
#include <QWidget>
#include <vector>

class QLineEdit;
class QListWidget;
class QTabWidget;
class QTextBrowser;

namespace nollex::ui {

struct HelpTopic {
    QString title;
    QString url;  // "qrc:/help/page.html#anchor"
};

class HelpWindow : public QWidget {
    Q_OBJECT
public:
    enum class Start { Contents, Search, HowToUseHelp };
    explicit HelpWindow(QWidget* parent = nullptr);

    void start(Start where);
    void showPage(const QString& url);

    [[nodiscard]] QTextBrowser* browser() const { return m_browser; }
    [[nodiscard]] QListWidget* contents() const { return m_contents; }
    [[nodiscard]] QListWidget* index() const { return m_index; }
    [[nodiscard]] QLineEdit* indexFilter() const { return m_indexFilter; }
    [[nodiscard]] QLineEdit* searchField() const { return m_searchField; }
    [[nodiscard]] QListWidget* searchResults() const { return m_results; }
    [[nodiscard]] QTabWidget* tabs() const { return m_tabs; }

    // The pages holding every word of `words` (case ignored), by title.
    [[nodiscard]] std::vector<HelpTopic> search(const QString& words) const;

protected:
    void keyPressEvent(class QKeyEvent* event) override;

private:
    void filterIndex(const QString& text);
    void runSearch();

    struct Page {
        QString url;
        QString title;
        QString text;  // lower case, for the search
    };
    std::vector<Page> m_pages;
    std::vector<HelpTopic> m_topics;
    QTabWidget* m_tabs;
    QListWidget* m_contents;
    QLineEdit* m_indexFilter;
    QListWidget* m_index;
    QLineEdit* m_searchField;
    QListWidget* m_results;
    QTextBrowser* m_browser;
};

// The help pages in contents order.
[[nodiscard]] std::vector<HelpTopic> HelpPages();

// Registers Contents (F1), Search for Help on..., How to Use Help; the one
// help window is made on first use and kept.
void InstallHelp();
[[nodiscard]] HelpWindow* CurrentHelpWindow();

}  // namespace nollex::ui
