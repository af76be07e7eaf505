/*
 * Hands addresses to the desktop or, in test mode, appends them to a list that outlives mode
 * switches until it is cleared.
 */
#include "gui/Desktop.h"

#include <QDesktopServices>

namespace qm {

namespace {
bool gTestMode = false;
QList<QUrl> gOpened;
}  // namespace

void Desktop::openUrl(const QUrl& url) {
    if (gTestMode) {
        gOpened.append(url);
        return;
    }
    QDesktopServices::openUrl(url);
}

void Desktop::setTestMode(bool on) {
    gTestMode = on;
}
QList<QUrl> Desktop::openedUrls() {
    return gOpened;
}
void Desktop::clearOpenedUrls() {
    gOpened.clear();
}

}  // namespace qm
