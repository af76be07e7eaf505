// quillmere_gui: the window program.
#include "gui/Startup.h"

int main(int argc, char** argv) {
    return qm::RunProgram(argc, argv);
}
