// TForm1: the main window of the window program, with its menu bar, its home page link and the
// four pages File, File Scan, String and Settings. The controls come from Unit1.ui (object names
// as in the design: Edit1, Button2, LabeledEdit15, CheckBox4 ...); ui() gives tests access to
// them.
//
// Construction runs FormCreate: caption, File page active, drop target, the stored options ticked
// one by one through their click handlers, and a Check of the file named by a one-argument
// command line. An exception in FormCreate is shown in the application's error box and the rest
// of FormCreate is skipped; the window is usable all the same. Every handler connected to a
// control runs guarded: an exception that escapes it is shown in the application's error box.
//
// The method bodies live in four files: Unit1.cpp (frame, Settings tab, menus), Unit1FileTab.cpp,
// Unit1StringTab.cpp and Unit1ScanTab.cpp.
//
// Thread safety: main (GUI) thread only, except what the File Scan section documents for its
// worker.
#pragma once

#include <QCoreApplication>
#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

#include "engine/LineList.h"

namespace Ui {
class TForm1;
}

class QCloseEvent;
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
    TLineList TextLinesOrig;
    TLineList ScanLog;

    // --- File tab ---
  public slots:
    void Button1Click();  // "..." : pick a file with the open dialog
    void Button2Click();  // Check
    void Button3Click();  // Fix
    void Button7Click();  // Sort

  public:
    // The drop hook: files dragged onto the main window. The window routes its drag-enter and
    // drop events here.
    void AppMessageDragEnter(QDragEnterEvent* event);
    void AppMessageDrop(QDropEvent* event);

  private:
    // The full names last confirmed in the open dialog and in the save dialog (the one dialog
    // of Fix and Sort); each dialog starts with its own. Empty until a name is confirmed.
    QString OpenDialog1FileName;
    QString SaveDialog1FileName;
    // --- end File tab ---

    // --- String tab ---
  public slots:
    void Button4Click();  // Check
    void Button5Click();  // Fix
    void Button6Click();  // Sort
    // --- end String tab ---

    // --- File Scan tab ---
  public slots:
    void Button8Click();   // Scan
    void Button10Click();  // "..." : pick a folder
    void Button14Click();  // Stop

  public:
    // The window is being closed (close box, the system's close command, "Exit"). Called from
    // closeEvent with the event, which is accepted unless this ignores it.
    void FormClose(QCloseEvent* event);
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
