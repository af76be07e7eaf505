/*
 * Runs a piece of work on a worker thread while a nested event loop on the calling thread keeps
 * the windows alive, and brings up a modal dialog once the work outlasts a delay. The worker
 * leaves its phase and percentage behind a mutex, and a timer on the calling thread copies them
 * into the dialog, so reporting needs no widget access. An application-wide event filter holds
 * back input and closes meanwhile. The end has a fixed order: posted quit, join, dialog removed,
 * phases kept, exception rethrown.
 */
#include "gui/WorkProgress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include "gui/Application.h"
#include "gui/TitleBar.h"
#include "gui/WindowPlacement.h"

namespace qm {

namespace {

constexpr int kDefaultShowDelayMs = 500;
constexpr int kRefreshMs = 100;

// These three have no lock: Run and its lambdas touch them on the calling thread only, never from
// the worker.
int gShowDelayMs = kDefaultShowDelayMs;
int gShownCount = 0;
QList<TProgressPhase> gLastPhases;

// The dialog: the phase above a bar with the percentage (a moving bar while it is not known).
// No buttons, no close box; Escape and the close command do nothing: it goes when the work ends.
class TProgressDialog : public QDialog {
  public:
    explicit TProgressDialog(QWidget* parent)
        : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
        setObjectName(QStringLiteral("WorkProgress"));
        setWindowTitle(QString::fromLatin1(kApplicationTitle));
        setWindowModality(Qt::ApplicationModal);
        auto* layout = new QVBoxLayout(this);
        phase_ = new QLabel(this);
        phase_->setObjectName(QStringLiteral("Phase"));
        bar_ = new QProgressBar(this);
        bar_->setObjectName(QStringLiteral("Bar"));
        bar_->setMinimumWidth(300);
        layout->addWidget(phase_);
        layout->addWidget(bar_);
        // Fixed while the phase label is still empty, so the dialog does not change size from
        // phase to phase; the bar's minimum width sets the room for the texts.
        setFixedSize(sizeHint());
    }

    void Show(const TWorkProgress::TState& state) {
        phase_->setText(TWorkProgress::PhaseText(state.Phase));
        if (state.Percent < 0) {
            // Equal limits put QProgressBar into its moving, busy state; the other branch must
            // therefore set 0 to 100 again each time.
            bar_->setRange(0, 0);
        } else {
            bar_->setRange(0, 100);
            bar_->setValue(state.Percent);
        }
    }

  protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
    void keyPressEvent(QKeyEvent* event) override { event->accept(); }
    void reject() override {}

  private:
    QLabel* phase_;
    QProgressBar* bar_;
};

// While it lives: drops user input aimed at any window but the progress dialog, and refuses
// to close any window, so nothing else of the program can be used while the work runs.
class TInputBlock : public QObject {
  public:
    // A filter on the application object sees an event before its receiver does, so this one
    // object also covers windows opened during the run.
    TInputBlock() { QCoreApplication::instance()->installEventFilter(this); }
    ~TInputBlock() override { QCoreApplication::instance()->removeEventFilter(this); }
    TInputBlock(const TInputBlock&) = delete;
    TInputBlock& operator=(const TInputBlock&) = delete;

    void SetDialog(const QWidget* dialog) { dialog_ = dialog; }

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::ContextMenu:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::TabletPress:
            case QEvent::TabletRelease:
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
                if (InDialog(watched)) {
                    return false;
                }
                event->ignore();
                return true;
            case QEvent::Close:
                if (InDialog(watched)) {
                    return false;
                }
                // QWidget::close reads the accepted flag after sending the event, and a close
                // event starts out accepted, so swallowing it alone would let the window close.
                event->ignore();
                return true;
            default:
                return false;
        }
    }

  private:
    bool InDialog(const QObject* watched) const {
        if (dialog_ == nullptr) {
            return false;
        }
        // Qt hands native input to the QWindow first and then to a widget inside it, so both kinds
        // of receiver must be recognised.
        if (const auto* widget = qobject_cast<const QWidget*>(watched)) {
            return widget->window() == dialog_;
        }
        if (const auto* window = qobject_cast<const QWindow*>(watched)) {
            return window == dialog_->windowHandle();
        }
        return false;
    }

    const QWidget* dialog_ = nullptr;
};

}  // namespace

// The percentage is rounded down: 7 of 9 gives 700 / 9 = 77. A total of 0 gives -1, and done at or
// past the total gives 100 without multiplying.
void TWorkProgress::Report(TProgressPhase phase, std::uint64_t done, std::uint64_t total) {
    const int percent =
        total == 0 ? -1 : static_cast<int>(done >= total ? 100 : done * 100 / total);
    const std::lock_guard<std::mutex> lock(mutex_);
    // Only a change of phase is recorded: Reading, Reading, Writing, Reading leaves three entries.
    if (phases_.isEmpty() || phases_.back() != phase) {
        phases_.append(phase);
    }
    state_ = {phase, percent};
}

void TWorkProgress::BeginPhase(TProgressPhase phase) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (phases_.isEmpty() || phases_.back() != phase) {
        phases_.append(phase);
    }
    // Resets the percentage, so that a bar left at 100 by reading does not stand there through the
    // removal.
    state_ = {phase, -1};
}

TWorkProgress::TState TWorkProgress::State() const {
    // Copied under the lock so that phase and percentage come from the same report.
    const std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

QString TWorkProgress::PhaseText(TProgressPhase phase) {
    switch (phase) {
        case TProgressPhase::Reading:
            return QStringLiteral("Reading...");
        case TProgressPhase::Removing:
            return QStringLiteral("Removing duplicate lines...");
        case TProgressPhase::Sorting:
            return QStringLiteral("Sorting...");
        case TProgressPhase::Writing:
            return QStringLiteral("Writing...");
    }
    return QString();
}

void TWorkProgress::Run(QWidget* owner, const TWork& work) {
    TWorkProgress progress;
    TInputBlock block;
    std::unique_ptr<TProgressDialog> dialog;
    // Runs at most once per Run, either before the worker starts or from the single-shot timer.
    // The filter learns of the dialog before it is shown, so the dialog's own input passes.
    const auto showDialog = [&] {
        dialog = std::make_unique<TProgressDialog>(owner != nullptr ? owner->window() : nullptr);
        CentreOnDesktop(dialog.get());
        KeepTitleBarButtons(dialog.get(), TTitleBarButtons::None);
        block.SetDialog(dialog.get());
        dialog->Show(progress.State());
        dialog->show();
        ++gShownCount;
    };
    const auto finish = [&] {
        dialog.reset();
        const std::lock_guard<std::mutex> lock(progress.mutex_);
        gLastPhases = progress.phases_;
    };

    // Must exist before the worker, which posts its quit here. A quit posted before exec begins is
    // not lost: it waits in the event queue until exec delivers it.
    QEventLoop loop;
    std::exception_ptr error;
    if (gShowDelayMs <= 0) {
        showDialog();
    }
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                work(progress);
            } catch (...) {
                // An exception leaving a thread's function would terminate the program. The join
                // orders this write before the caller's read, so the pointer needs no lock.
                error = std::current_exception();
            }
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the work runs here, and the window waits without a dialog.
        dialog.reset();
        // The exception is held here too, so that finish records the phases before the caller sees
        // it.
        try {
            work(progress);
        } catch (...) {
            error = std::current_exception();
        }
        finish();
        if (error) {
            std::rethrow_exception(error);
        }
        return;
    }
    QTimer showTimer;
    showTimer.setSingleShot(true);
    QObject::connect(&showTimer, &QTimer::timeout, &loop, showDialog);
    if (!dialog) {
        showTimer.start(gShowDelayMs);
    }
    QTimer refresh;
    QObject::connect(&refresh, &QTimer::timeout, &loop, [&] {
        if (dialog) {
            dialog->Show(progress.State());
        }
    });
    refresh.start(kRefreshMs);
    loop.exec();
    // The loop can also end early when the application quits. The join then waits for the work
    // itself, which still uses this function's locals by reference.
    worker.join();
    finish();
    if (error) {
        std::rethrow_exception(error);
    }
}

void TWorkProgress::setShowDelayMs(int ms) {
    gShowDelayMs = ms;
}
int TWorkProgress::shownCount() {
    return gShownCount;
}
QList<TProgressPhase> TWorkProgress::lastPhases() {
    return gLastPhases;
}
void TWorkProgress::resetTestState() {
    gShowDelayMs = kDefaultShowDelayMs;
    gShownCount = 0;
    gLastPhases.clear();
}

}  // namespace qm
