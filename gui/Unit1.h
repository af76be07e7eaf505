// TForm1: the main window of the window program, with its menu bar, its home page link and the
// four pages File, File Scan, String and Settings. The controls come from Unit1.ui (object names
// as in the design: Edit1, Button2, LabeledEdit15, CheckBox4 ...); ui() gives tests access to
// them.
//
// Construction runs FormCreate: caption, File page active, drop target, the stored options ticked
// one by one through their click handlers, and a Check of the file named by a one-argument
// command line. An exception in FormCreate is shown in the application's error box and the rest
// of FormCreate is skipped; the window is usable all the same. Every box asked for during
// construction appears over the window once it is first shown (MessageBox::THold). The window
// starts with the keyboard focus on the path box and cannot be made smaller than designed. Every
// handler connected to a control runs guarded: an exception that escapes it is shown in the
// application's error box.
//
// The method bodies live in four files: Unit1.cpp (frame, Settings tab, menus), Unit1FileTab.cpp,
// Unit1StringTab.cpp and Unit1ScanTab.cpp.
//
// Thread safety: main (GUI) thread only; the scan's worker thread is ScanRunner's (see
// scan/ScanRunner.h).
#pragma once

#include <QCoreApplication>
#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

#include "engine/Duplicates.h"
#include "engine/LineList.h"
#include "scan/FolderScan.h"
#include "scan/ScanRunner.h"

namespace Ui {
class TForm1;
}

class QCloseEvent;
class QTimer;
class QDragEnterEvent;
class QDropEvent;

namespace qm {

class TForm1 : public QMainWindow {
    Q_OBJECT
  public:
    // Creates the window and runs FormCreate with `arguments` as the command line (arguments[0]
    // is the program; exactly one more argument naming an existing regular file runs a Check).
    explicit TForm1(const QStringList& arguments = QCoreApplication::arguments(),
                    QWidget* parent = nullptr);
    ~TForm1() override;

    // The generated controls. Owned by the window.
    Ui::TForm1* ui() const { return ui_.get(); }

    // The working lists, created empty with the window and freed with it.
    TLineList FileLines;
    TLineList FileLinesOrig;
    TLineList TextLines;
    TLineList TextLinesOrig;  // the fifth, ScanLog, belongs to ScanRunner

    // --- File tab ---
  public slots:
    void Button1Click();  // "..." : pick a file with the open dialog
    void Button2Click();  // Check
    void Button3Click();  // Fix
    void Button7Click();  // Sort
    // The path box changed (typed, picked, dropped): the last Check's status and Fix belong to
    // another file, so the status goes back to "-" and Fix waits for the next Check.
    void Edit1Change();

  public:
    // The drop hook: files dragged onto the main window. The window routes its drag-enter and
    // drop events here, and DropHook those of local files aimed at any of its widgets.
    // AppMessageDrop puts the last existing regular file of the drop into the path box and makes
    // the File page active; folders, missing names and other URLs are passed over. Drags and
    // drops of files are accepted as a copy (the source keeps its file); a source that does not
    // allow copying is refused.
    void AppMessageDragEnter(QDragEnterEvent* event);
    void AppMessageDrop(QDropEvent* event);

  private:
    // The full names last confirmed in the open dialog and in the save dialog (the one dialog
    // of Fix and Sort); each dialog starts with its own. Empty until a name is confirmed.
    QString openDialog1FileName_;
    QString saveDialog1FileName_;

    // Watches the application's events while the window lives and hands every drag of local
    // files aimed at any widget of this window to the drop hook, so an edit that takes dropped
    // text never swallows a dropped file. Other drags go on to their widget.
    class TDropHook : public QObject {
      public:
        explicit TDropHook(TForm1* form);
        bool eventFilter(QObject* watched, QEvent* event) override;

      private:
        TForm1* form_;
    };
    TDropHook dropHook_{this};
    // --- end File tab ---

    // --- String tab ---
  public slots:
    void Button4Click();  // Check
    void Button5Click();  // Fix
    void Button6Click();  // Sort

    // --- end String tab ---

    // --- File Scan tab ---
    // Scan fixes the folder on the worker thread of ScanRunner while the window stays usable:
    // Button8Click starts the scan and waits in a nested event loop that the worker's end quits.
    // The worker touches no widget; the report (ScanRunner.ScanLog) is shown once it has been
    // joined.
  public slots:
    void Button8Click();   // Scan: returns only when the scan has ended
    void Button10Click();  // "..." : pick a folder
    void Button14Click();  // Stop: the scan ends after the file at hand

  public:
    // The window is being closed (close box, the system's close command, "Exit"). Called from
    // closeEvent with the event, which is accepted unless this ignores it. Sets AppClosing.
    // During a scan the close is put off: the worker is told to stop after the file at hand,
    // Scan joins it and shows the report, and then the window closes itself.
    void FormClose(QCloseEvent* event);

    // Shows the folder picker titled `title`. Returns true iff a folder was chosen; its path is
    // then in `path`, which is otherwise left as it was.
    bool BrowseForFolder(QString& path, const QString& title);

    // Returns true iff a scan worker has been started and not yet joined.
    bool ScanRunning() const { return ScanRunner.Running(); }
    // Returns true iff the current (or last) scan was asked to stop. Any thread.
    bool ScanStopping() const { return ScanRunner.Stopping(); }

    // The scan's worker thread, flags, live counters and report log ScanLog, with the test seams
    // ScanFileStarting and StartScanThread. Destroying the window stops and joins a running
    // worker before anything else of the window goes.
    TScanRunner ScanRunner;

  private:
    // The scan's parameters from the window: folder and mask as typed (not trimmed),
    // subfolders, and the fix options of the Settings tab.
    TScanParams TakeScanParams() const;
    // The fix options ticked on the Settings tab, read when a Check or a scan starts.
    TFixOptions TakeFixOptions() const;
    // The Scan and Stop buttons and the live line for a scan that runs (or no longer does).
    void ShowScanRunning(bool running);
    void ShowScanProgress();
    void ShowScanReport();

    QTimer* scanProgressTimer_ = nullptr;  // refreshes the live line while a scan runs
    bool AppClosing = false;               // the window was closed; never cleared
    bool closeAfterScan_ = false;          // a close put off until the scan has ended

    // --- end File Scan tab ---

    // --- Settings tab ---
  public slots:
    void CheckBox1Click();  // "Add to SendTo menu"
    void CheckBox2Click();  // "Enable sort of items"
    void CheckBox3Click();  // "Ignore empty lines"
    void CheckBox4Click();  // "Remove empty lines"

  public:
    // true: writes (or rewrites) the desktop entry of the program in the user's applications
    // folder; false: deletes it if it is there.
    void UpdateSendToLink(bool on);
    // --- end Settings tab ---

    // --- Menus ---
  public slots:
    void OpenChangelog1Click();
    void OpenEULA1Click();
    void Exit1Click();
    void Homepage1Click();
    void About1Click();
    void Label5Click();
    // --- end Menus ---

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void FormCreate(const QStringList& arguments);
    void FormDestroy();
    void ConnectHandlers();
    // Runs a handler of a control. While FormCreate runs, an exception is passed on (FormCreate
    // then stops); otherwise it is shown in the application's error box.
    void RunHandler(const std::function<void()>& handler);

    std::unique_ptr<Ui::TForm1> ui_;
    bool creating_ = false;
};

}  // namespace qm
