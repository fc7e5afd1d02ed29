#include "driver/driver.h"

#include "driver/messages.h"

namespace trov {
int driver_main(int argc, char** argv) {
    remember_args(argc, argv);
    fatal_code(EXIT_USAGE, "Not yet implemented.\n");
}
}  // namespace trov
