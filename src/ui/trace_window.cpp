/*
 * Shows a running log in a read-only editor, dropping at most one old line per append and then
 * scrolling to the end.
 */
#include "ui/trace_window.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include "core/settings.h"
#include "core/strings.h"
#include "ui/qt_text.h"

namespace nollex::ui {

TraceWindow::TraceWindow(QWidget* parent)
    : DocumentWindow(KindTrace, parent), m_text(new QPlainTextEdit(this)) {
    setTitle(StringText(Id(Str::TraceWindowTitle)));
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    // With undo on, the document would go on holding the lines that appendLine removes.
    m_text->setUndoRedoEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_text);
}

void TraceWindow::appendLine(const std::string& line, int maxLines) {
    QTextDocument* document = m_text->document();
    // Trimming comes before appending: with maxLines 3 and 4 lines held, one goes and the new one
    // makes 4 again. Zero or less means no limit.
    if (maxLines > 0 && !document->isEmpty() && document->blockCount() > maxLines) {
        QTextCursor first(document->firstBlock());
        first.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        first.removeSelectedText();
    }
    QString text = ToQt(line);
    // appendPlainText starts a new paragraph itself, so a trailing newline would leave a blank
    // line.
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    m_text->appendPlainText(text);
    m_text->verticalScrollBar()->setValue(m_text->verticalScrollBar()->maximum());
}

int TraceWindow::lineCount() const {
    // An empty QTextDocument still counts one block.
    if (m_text->document()->isEmpty())
        return 0;
    return m_text->document()->blockCount();
}

QString TraceWindow::text() const {
    return m_text->toPlainText();
}

}  // namespace nollex::ui
