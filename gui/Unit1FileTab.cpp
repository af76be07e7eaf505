// File tab of the main window: Check, Fix, Sort, "..." and the drop hook.
// PLACEHOLDER: empty bodies until the File tab is built.
#include <QDragEnterEvent>
#include <QDropEvent>

#include "gui/Unit1.h"
#include "ui_Unit1.h"

namespace qm {

void TForm1::Button1Click() {}
void TForm1::Button2Click() {}
void TForm1::Button3Click() {}
void TForm1::Button7Click() {}
void TForm1::AppMessageDragEnter(QDragEnterEvent* event) {
    event->ignore();
}
void TForm1::AppMessageDrop(QDropEvent* event) {
    event->ignore();
}

}  // namespace qm
