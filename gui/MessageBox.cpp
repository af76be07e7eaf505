#include "gui/MessageBox.h"

#include <QEvent>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

namespace qm {

namespace {
bool gTestMode = false;
QList<MessageBox::Shown> gShown;
}  // namespace

// The boxes held for a window until it is first shown. A child of that window.
class THeldBoxes : public QObject {
  public:
    explicit THeldBoxes(QWidget* window) : QObject(window), window_(window) {
        window->installEventFilter(this);
    }
    ~THeldBoxes() override {
        // The window goes without having been shown: the boxes belong to the application.
        if (Active() == this) {
            Active() = nullptr;
        }
        Release(nullptr);
    }

    // The holder that takes the boxes asked for now; none outside a THold.
    static THeldBoxes*& Active() {
        static THeldBoxes* active = nullptr;
        return active;
    }

    void Hold(MessageBox::Icon icon, const QString& caption, const QString& text) {
        held_.append({icon, caption, text, QString()});
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Show) {
            window_->removeEventFilter(this);
            // Shown once the window has been put on the screen.
            QTimer::singleShot(0, this, [this] {
                if (Active() == this) {
                    Active() = nullptr;
                }
                Release(window_);
                deleteLater();
            });
        }
        return false;
    }

  private:
    void Release(QWidget* over) {
        const QList<MessageBox::Shown> held = held_;
        held_.clear();
        for (const MessageBox::Shown& box : held) {
            MessageBox::show(box.Kind, box.Caption, box.Text, over);
        }
    }

    QWidget* window_;
    QList<MessageBox::Shown> held_;
};

void MessageBox::warning(const QString& caption, const QString& text) {
    show(Icon::Warning, caption, text, nullptr);
}

void MessageBox::critical(const QString& caption, const QString& text) {
    show(Icon::Critical, caption, text, nullptr);
}

MessageBox::THold::THold(QWidget* window) {
    THeldBoxes::Active() = new THeldBoxes(window);
}

MessageBox::THold::~THold() {
    THeldBoxes::Active() = nullptr;
}

void MessageBox::show(Icon icon, const QString& caption, const QString& text, QWidget* over) {
    if (THeldBoxes* holder = THeldBoxes::Active(); holder != nullptr && over == nullptr) {
        holder->Hold(icon, caption, text);
        return;
    }
    if (gTestMode) {
        gShown.append({icon, caption, text, over != nullptr ? over->objectName() : QString()});
        return;
    }
    QMessageBox box(icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::Critical, caption,
                    text, QMessageBox::Ok, over);
    box.exec();
}

void MessageBox::setTestMode(bool on) {
    gTestMode = on;
}
QList<MessageBox::Shown> MessageBox::shown() {
    return gShown;
}
void MessageBox::clearShown() {
    gShown.clear();
}

}  // namespace qm
