// The composition of the program: which module provides each optional hook
// of another. The driver calls wire_modules() once at start-up; a test
// calls the block of the table it needs, as the program does.
#pragma once

namespace trov {

void wire_modules();

void wire_buffer_hooks();         // BufferHooks (io/buffer.h)
void wire_header_extras();        // HeaderExtras (formats/tar/info_to_tcb.h)
void wire_create_hooks();         // CreateHooks (ops/create/create.h)
void wire_selection_hooks();      // SelectionHooks (select/selection.h)
void wire_message_hook();         // set_message_hook (base/messages.h)
void wire_statistics_printers();  // signals (driver/signals.h), error control (base/errctl.h)

}  // namespace trov
