/*
 * Passes the command line to vexamin_main and returns its result.
 */
#include "vexamin/vexamin.h"

int main(int argc, char** argv) { return trov::vexamin_main(argc, argv); }
