// Entry point of quillmere_ruzerid; the program lives in quillmere_ruzerid_lib.
#include "ruzerid/Project2.h"

int main(int argc, char** argv) {
    return qm::RuzeridMain(argc, argv);
}
