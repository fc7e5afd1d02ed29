// Writing volume headers (the records and the label member of formats/volume)
// into the archive buffer.
#pragma once
#include <cstdint>

namespace trov {

// The volume header of the volume that starts now, with this label (null:
// none; "<none>" when volumes change); with write_member_too also the label
// member, shown in the verbose listing.
void write_volhdr(const char* label, bool write_member_too);
// The header of a file whose data goes on from the volume before.
void write_contheader(int64_t real_size, int64_t offset);
// The archive buffer's write_volume_header hook.
void write_volume_header_at_change(int64_t previous_blocks, bool member_continues, int64_t member_size,
                                   int64_t continuation_offset);

}  // namespace trov
