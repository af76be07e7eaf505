#include "gui/TextColours.h"

#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace qm {

namespace {

// The contrast aimed at: above kReadableContrast, since antialiasing draws the thin strokes of
// small text in a paler shade than the full colour.
constexpr double kAimedContrast = kReadableContrast + 1.0;

// The label's property that keeps whether its status is an alert.
constexpr const char* kAlertProperty = "qmStatusAlert";

double Linear(int channel) {
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * Linear(rgb.red()) + 0.7152 * Linear(rgb.green()) + 0.0722 * Linear(rgb.blue());
}

QColor Mix(const QColor& from, const QColor& to, double t) {
    const auto channel = [t](int a, int b) {
        return static_cast<int>(std::lround(a + (b - a) * t));
    };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()),
                  channel(from.blue(), to.blue()));
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool IsDarkBackground(const QColor& background) {
    return ContrastRatio(background, Qt::white) > ContrastRatio(background, Qt::black);
}

const QWidget* Under(const QWidget* widget) {
    return widget->isWindow() || widget->parentWidget() == nullptr ? widget
                                                                   : widget->parentWidget();
}

QColor BackgroundOf(const QWidget* widget) {
    const QWidget* under = Under(widget);
    return under->palette().color(under->backgroundRole());
}

QColor ReadableOn(const QColor& colour, const QColor& background) {
    const QColor rgb = colour.toRgb();
    const QColor towards = IsDarkBackground(background) ? QColor(Qt::white) : QColor(Qt::black);
    constexpr int kSteps = 20;
    for (int step = 0; step <= kSteps; ++step) {
        const QColor mixed = Mix(rgb, towards, static_cast<double>(step) / kSteps);
        if (ContrastRatio(mixed, background) >= kAimedContrast) {
            return mixed;
        }
    }
    return towards;
}

namespace {
// The lightest colour a text on the dark `background` may stand on: styles draw panes (a tab
// page's) a shade lighter than the window, up to a quarter lighter than the button colour.
QColor LightestUnder(const QPalette& palette, const QColor& background) {
    QColor lightest = background;
    for (const QColor& c :
         {palette.color(QPalette::Button).lighter(125), palette.color(QPalette::Midlight)}) {
        if (IsDarkBackground(c) && Luminance(c) > Luminance(lightest)) {
            lightest = c;
        }
    }
    return lightest;
}
}  // namespace

QColor LinkColour(const QPalette& palette, const QColor& background) {
    if (!IsDarkBackground(background)) {
        return QColor(0, 0, 128);  // navy
    }
    return ReadableOn(palette.color(QPalette::Link), LightestUnder(palette, background));
}

QColor StatusColour(const QPalette& palette, const QColor& background, bool alert) {
    if (!IsDarkBackground(background)) {
        return alert ? QColor(255, 0, 0) : QColor(0, 0, 0);
    }
    return ReadableOn(alert ? QColor(255, 0, 0) : palette.color(QPalette::WindowText),
                      LightestUnder(palette, background));
}

namespace {
// Gives a status label the colour of its meaning again when its palette changes (the
// desktop's theme changed): by then what it stands on has its new palette too.
class TFollowPalette : public QObject {
  public:
    explicit TFollowPalette(QLabel* label) : QObject(label) { label->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::PaletteChange) {
            ApplyStatusColour(static_cast<QLabel*>(watched));
        }
        return false;
    }
};
}  // namespace

void SetStatusColour(QLabel* label, bool alert) {
    if (!label->property(kAlertProperty).isValid()) {
        new TFollowPalette(label);
    }
    label->setProperty(kAlertProperty, alert);
    ApplyStatusColour(label);
}

void ApplyStatusColour(QLabel* label) {
    const bool alert = label->property(kAlertProperty).toBool();
    const QColor colour = StatusColour(Under(label)->palette(), BackgroundOf(label), alert);
    if (label->palette().color(QPalette::WindowText) != colour) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour);
        label->setPalette(palette);
    }
}

}  // namespace qm
