#include "driver/wiring.h"

#include "formats/props.h"
#include "io/buffer.h"

namespace trov {

void wire_modules() {
    // Formats for the archive buffer: the FIFO's other process may fix the
    // header type while this one waits; take over its format then.
    buffer_hooks().header_type_fixed = set_props;
}

}  // namespace trov
