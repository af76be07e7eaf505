// Opening a document or a web address with the user's associated program (the desktop's
// "open"). Results are ignored: a failure is silent. Tests switch to test mode, in which
// nothing is started and every address is recorded.
//
// Thread safety: main (GUI) thread only.
#pragma once

#include <QList>
#include <QUrl>

namespace qm {

class Desktop {
  public:
    // Opens `url` (a local file as QUrl::fromLocalFile, or a web address). Never reports.
    static void openUrl(const QUrl& url);

    // Test hooks: in test mode openUrl only appends to openedUrls().
    static void setTestMode(bool on);
    static QList<QUrl> openedUrls();
    static void clearOpenedUrls();
};

}  // namespace qm
