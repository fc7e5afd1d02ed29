/*
 * Passes the command line to driver_main, whose result becomes the exit status.
 */
#include "driver/driver.h"

int main(int argc, char** argv) { return trov::driver_main(argc, argv); }
