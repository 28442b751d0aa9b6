#pragma once
// Small controls that several windows share: the toggle button of the
// reading and composition toolbars and the drop-down list whose entries
// have a picture (the priority control is one).

#include <QComboBox>
#include <QPixmap>
#include <QToolButton>

namespace nollex::ui {

// A click (or Space, or its shortcut) flips it and reports a press through
// clicked(); while the wait cursor is shown the program is in the middle of
// something and clicks and keys are ignored, so the button neither flips
// nor reports.
class ToggleButton : public QToolButton {
    Q_OBJECT
public:
    explicit ToggleButton(QWidget* parent = nullptr);

protected:
    [[nodiscard]] bool hitButton(const QPoint& pos) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
};

// A drop-down list whose entries have a text and a picture; choosing an
// entry reports its place through entryChosen().
class PicturePopupList : public QComboBox {
    Q_OBJECT
public:
    explicit PicturePopupList(QWidget* parent = nullptr);
    // An entry without a picture keeps the room of one, so the texts line up.
    void addEntry(const QPixmap& picture, const QString& text);

signals:
    void entryChosen(int index);
};

}  // namespace nollex::ui
