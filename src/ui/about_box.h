#pragma once
// The About box, and the same box without title and button as the splash
// window shown while the program starts.

#include <QDialog>

namespace nollex::ui {

class AboutBox : public QDialog {
    Q_OBJECT
public:
    enum class Mode { About, Splash };
    explicit AboutBox(Mode mode, QWidget* parent = nullptr);
};

}  // namespace nollex::ui
