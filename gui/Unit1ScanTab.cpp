// File Scan tab of the main window: Scan, Stop, "..." and the window's close.
// PLACEHOLDER: empty bodies until the File Scan tab is built.
#include <QCloseEvent>

#include "gui/Unit1.h"
#include "ui_Unit1.h"

namespace qm {

void TForm1::Button8Click() {}
void TForm1::Button10Click() {}
void TForm1::Button14Click() {}
void TForm1::FormClose(QCloseEvent* event) {
    (void)event;
}

}  // namespace qm
