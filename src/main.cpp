// Process entry of the controller.
#include "zorvd.h"

int main(int argc, char** argv) { return zorv_main(argc, argv); }
