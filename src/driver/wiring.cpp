// One block per hook table, named after the table and its owner (the module
// that declares and calls it). An entry not set here stays empty: its
// module is not part of this build, and the feature table refuses what
// would need it.
#include "driver/wiring.h"

#include "base/errctl.h"
#include "base/messages.h"
#include "driver/operations.h"
#include "driver/signals.h"
#include "formats/pax/xheader.h"
#include "formats/props.h"
#include "formats/tar/info_to_tcb.h"
#include "formats/volume/volhdr.h"
#include "io/buffer.h"
#include "io/fifo/fifo.h"
#include "io/fifo/fifo_control.h"
#include "io/filters/filter.h"
#include "io/remote/remote_medium.h"
#include "ops/create/create.h"
#include "ops/create/sparse.h"
#include "ops/create/volume.h"
#include "ops/extract/extract.h"
#include "ops/extract/sync_batch.h"
#include "ops/list/list.h"
#include "ops/update/update_cache.h"
#include "select/selection.h"
#include "select/substitution.h"
#include "stream/header_stream.h"

namespace trov {

// ------------------------------------------- BufferHooks, owner io/buffer
void wire_buffer_hooks() {
    BufferHooks& h = buffer_hooks();
    // io/fifo: each does nothing until the FIFO has forked.
    h.record_size_changed = fifo_shrink_input_block;
    h.print_fifo_statistics = print_fifo_statistics;
    h.volume_switch = fifo_volume_switch;
    // driver: names the compression of an archive it cannot read.
    h.detect_compression = note_compression;
    // io/filters
    h.start_compression_filter = start_compression_filter;
    // io/remote
    h.is_remote_name = remote_archive_name;
    h.connect_remote = connect_remote_archive;
    h.open_remote_file = open_remote_archive_file;
    h.remote_ops = &remote_medium_ops();
    h.release_remote = release_remote_archive;
    // formats: the FIFO's other process may fix the header type while this
    // one waits; take over its format then.
    h.header_type_fixed = set_props;
    // stream: the trailer member of cpio archives.
    h.write_trailer = write_trailer_member;
    h.ends_archive = ends_cpio_archive;
    h.in_blocks = archive_in_blocks;
    // formats/volume and ops/create: volume headers. The FIFO's member starts
    // give the continuation offset, so continuation_offset stays empty.
    h.write_volume_header = write_volume_header_at_change;
    h.check_volume = check_volume;
    h.announced_volume_size = announced_volume_size;
}

// ------------------------------- HeaderExtras, owner formats/tar (writing)
void wire_header_extras() {
    HeaderExtras& e = header_extras();
    e.write_xhdr = write_xhdr_or_longnames;  // formats/pax
    e.write_longnames = write_longname_records;  // formats/pax
    e.global_pending = xhdr_global_pending;  // formats/pax
}

// -------------------------------------- XhdrHooks, owner formats/pax
void wire_xhdr_hooks() {
    XhdrHooks& h = xhdr_hooks();
    h.global_start = volhdr_global_start;  // formats/volume
    h.global_end = volhdr_global_end;
    h.volhdr_record = volhdr_record;
}

// ---------------------------------------- CreateHooks, owner ops/create
void wire_create_hooks() {
    CreateHooks& h = create_hooks();
    h.selected = file_selected;  // select: the pat= patterns
    h.write_sparse = put_sparse_file;  // ops/create
    h.sparse_blocks = sparse_member_blocks;  // ops/create
    h.newer_than_archive = update_newer;  // ops/update
    h.substitute = [](FileInfo& info) { apply_substitutions(info); };  // select
    // select asks, ops/list shows the entry
    h.confirm = [](FileInfo& info) { return ask_rename(info, show_entry); };
}

// ----------------------------------- SelectionHooks, owner select
void wire_selection_hooks() {
    SelectionHooks& h = selection_hooks();
    h.leaving_directory = leave_extraction_directory;  // ops/extract
    h.entered_directory = enter_extraction_directory;
}

// ------------------------------------ message hook, owner base/messages
void wire_message_hook() { set_message_hook(sync_batch_before_message); }  // ops/extract

// ------------- statistics printers, owners driver/signals and base/errctl
void wire_statistics_printers() {
    set_signal_statistics_printer(print_statistics_async);  // io: no stdio, one write
    set_statistics_printer(print_statistics);  // io
}

void wire_modules() {
    wire_buffer_hooks();
    wire_header_extras();
    wire_xhdr_hooks();
    wire_create_hooks();
    wire_selection_hooks();
    wire_message_hook();
    wire_statistics_printers();
}

}  // namespace trov
