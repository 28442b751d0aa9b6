/*
 * Runs Qt's file dialogs and converts between the program's byte paths and Qt's text on the way in
 * and out. Titles and start paths are converted first, the dialog runs modally, and its answer
 * goes through PathBytes, where an empty path becomes none. Saving with options builds its own
 * dialog, because two check boxes tied to settings have to be added to it.
 */
#include "ui/file_choosers.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>

#include "core/settings.h"
#include "core/strings.h"
#include "ui/mail_windows.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"

namespace nollex::ui {

namespace {

// Uses the file name encoding, the counterpart of encodeName in PathBytes, rather than the UTF-8
// conversion used for titles.
QString PathText(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

std::optional<std::string> PathBytes(const QString& path) {
    // Qt's static choosers return an empty string on Cancel; this turns it into none for all
    // callers.
    if (path.isEmpty())
        return std::nullopt;
    return QFile::encodeName(path).toStdString();
}

// Joins directory and name: "/tmp" and "a.txt" give "/tmp/a.txt". With one of them empty the other
// stands alone, and with both empty the result is empty, which leaves the starting place to Qt. An
// absolute default name wins over the directory, as QDir::filePath returns it unchanged.
QString StartPath(const std::string& defaultName, const std::string& initialDirectory) {
    QString start = PathText(initialDirectory);
    if (!defaultName.empty())
        start =
            start.isEmpty() ? PathText(defaultName) : QDir(start).filePath(PathText(defaultName));
    return start;
}

QWidget* Owner() {
    return CurrentMainWindow();
}

}  // namespace

std::optional<std::string> ChooseOpenFile(const std::string& title, const std::string& defaultName,
                                          const std::string& initialDirectory) {
    return PathBytes(QFileDialog::getOpenFileName(Owner(), ToQt(title),
                                                  StartPath(defaultName, initialDirectory)));
}

std::optional<std::string> ChooseSaveFile(const std::string& title, const std::string& defaultName,
                                          const std::string& initialDirectory,
                                          SaveOptions options) {
    if (options == SaveOptions::None) {
        return PathBytes(QFileDialog::getSaveFileName(Owner(), ToQt(title),
                                                      StartPath(defaultName, initialDirectory)));
    }
    // The boxes go below the chooser's own controls, so this is Qt's own
    // dialog (a desktop's native one takes no added controls).
    QFileDialog dialog(Owner(), ToQt(title), StartPath(defaultName, initialDirectory));
    // This has to come before layout() is used below: the widgets and their grid exist only in
    // Qt's own dialog.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The dialog is the parent and owns both boxes. It lives on the stack until the function
    // returns, so they can still be read after exec().
    auto* guess = new QCheckBox(QtString(Id(Str::GuessParagraphs)), &dialog);
    guess->setObjectName(kGuessParagraphsBox);
    guess->setChecked(GetSettingBool(SettingId::GuessParagraphs));
    auto* headers = new QCheckBox(QtString(Id(Str::IncludeHeaders)), &dialog);
    headers->setObjectName(kIncludeHeadersBox);
    headers->setChecked(GetSettingBool(SettingId::IncludeHeaders));
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        // The row is taken once, before adding, because rowCount() grows with each added row. A
        // column span of -1 stretches a box to the right edge.
        const int row = grid->rowCount();
        grid->addWidget(guess, row, 0, 1, -1);
        grid->addWidget(headers, row + 1, 0, 1, -1);
    }
    const bool chosen = dialog.exec() == QDialog::Accepted;
    // The boxes keep their states even when the dialog is cancelled.
    (void)SetSettingInt(SettingId::GuessParagraphs, guess->isChecked() ? 1 : 0);
    (void)SetSettingInt(SettingId::IncludeHeaders, headers->isChecked() ? 1 : 0);
    if (!chosen || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return PathBytes(dialog.selectedFiles().front());
}

std::optional<std::string> ChooseDirectory(const std::string& title, const std::string& start) {
    return PathBytes(QFileDialog::getExistingDirectory(Owner(), ToQt(title), PathText(start)));
}

std::optional<std::string> ChooseProgram(const std::string& title) {
    // Programs on this system are files with the execute bit; the filter
    // shows every file and the answer must be one that can be run.
    QString chosen = QFileDialog::getOpenFileName(Owner(), ToQt(title));
    // A file that cannot be run gives the same none as Cancel, so callers cannot tell the two
    // apart.
    if (chosen.isEmpty() || !QFileInfo(chosen).isExecutable())
        return std::nullopt;
    return PathBytes(chosen);
}

}  // namespace nollex::ui
