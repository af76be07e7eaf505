// String tab of the main window: Check, Fix and Sort of the text area.
// PLACEHOLDER: empty bodies until the String tab is built.
#include "gui/Unit1.h"
#include "ui_Unit1.h"

namespace qm {

void TForm1::Button4Click() {}
void TForm1::Button5Click() {}
void TForm1::Button6Click() {}

}  // namespace qm
