// The protocol numbers its tape requests itself (end-of-file mark 0 to
// no-operation 7); the system's <sys/mtio.h> numbers differ.
#include <sys/mtio.h>

#include "io/remote/rmt_client.h"

namespace trov {

int rmt_protocol_tape_op(int op) {
    static const struct {
        int local, protocol;
    } table[] = {{MTWEOF, 0}, {MTFSF, 1}, {MTBSF, 2}, {MTFSR, 3}, {MTBSR, 4}, {MTREW, 5}, {MTOFFL, 6}, {MTNOP, 7}};
    for (const auto& row : table)
        if (row.local == op) return row.protocol;
    return op <= 7 ? -1 : op;
}

}  // namespace trov
