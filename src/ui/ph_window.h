#pragma once
// The Ph window: a Server and a Command field, the "Ph" and "Finger"
// buttons and the read-only answer. Enter in either field runs the look-up
// the last button pressed chose (FingerDefault).

#include "ui/document_window.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace nollex::ui {

class PhWindow : public DocumentWindow {
    Q_OBJECT
public:
    explicit PhWindow(QWidget* parent = nullptr);

    enum class Lookup { Ph, Finger };
    // Runs one look-up with the fields' texts and shows its answer.
    void run(Lookup lookup);

    [[nodiscard]] QLineEdit* serverField() const { return m_server; }
    [[nodiscard]] QLineEdit* commandField() const { return m_command; }
    [[nodiscard]] QPlainTextEdit* response() const { return m_response; }
    [[nodiscard]] QPushButton* phButton() const { return m_ph; }
    [[nodiscard]] QPushButton* fingerButton() const { return m_finger; }

private:
    QLineEdit* m_server;
    QLineEdit* m_command;
    QPushButton* m_ph;
    QPushButton* m_finger;
    QPlainTextEdit* m_response;
    bool m_running = false;
};

// Registers Window > Ph (708): the window is brought up, or made.
void InstallPhWindow();

}  // namespace nollex::ui
