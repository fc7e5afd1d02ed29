#include "stream/data_loop.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "base/archive_stats.h"
#include "base/errctl.h"
#include "base/messages.h"
#include "formats/cpio/cpio_codec.h"
#include "formats/filetypes.h"
#include "formats/props.h"
#include "io/buffer.h"

namespace trov {
namespace {

constexpr int64_t BLOCK = 512;
constexpr int64_t XSIZE_STEP = 0x40000000;

// A header can give sizes up to the largest value; past the last whole
// block below it, the rounding stops there.
int64_t round_up(int64_t n) {
    constexpr int64_t LAST = INT64_MAX / BLOCK * BLOCK;
    return n > LAST ? LAST : (n + BLOCK - 1) / BLOCK * BLOCK;
}

void report_short(const FileInfo& info, const char* verb) {
    const char* name = info.f_name ? info.f_name : "";
    report_problem(ErrorCondition::WRITE, name, get_errno(), "Error %s '%s'.\n", verb, name);
}

// One piece: 1 consumed in full, 0 consumed short, -1 archive ended.
int one_piece(FileInfo& info, DataConsumer consumer, void* context, int64_t limit, const char* verb,
              int64_t& left, bool& ok) {
    const bool blocked = !(props().pr_flags & PR_CPIO);
    std::span<char> avail = get_block_for_reading(blocked ? BLOCK : 1);
    int64_t have = static_cast<int64_t>(avail.size());
    if (blocked && have < BLOCK) {
        warn_code(-1, "Tar file too small (amount: %d bytes).\n", static_cast<int>(have));
        warn_code(-1, "Unexpected EOF on input.\n");
        return -1;
    }
    if (have <= 0) {
        warn_code(-1, "Unexpected EOF on input.\n");
        return -1;
    }
    if (blocked) have = have / BLOCK * BLOCK;
    int64_t piece = std::min({have, left, limit});
    int64_t used = consumer(context, avail.data(), piece);
    if (used < piece && ok) {
        report_short(info, verb);
        ok = false;
    }
    advance_reading(blocked ? std::min(round_up(piece), have) : piece);
    left -= piece;
    return 1;
}

void skip_padding(const FileInfo& info) {
    const Props& p = props();
    if (p.pr_pad == 0) return;
    int64_t n = info.f_rsize + ((info.f_flags & F_LONGNAME) ? p.pr_hdrsize : 0);
    int64_t pad = (-n) & p.pr_pad;
    while (pad > 0) {
        std::span<char> avail = get_block_for_reading(1);
        if (avail.empty()) return;
        int64_t step = std::min<int64_t>(pad, static_cast<int64_t>(avail.size()));
        advance_reading(step);
        pad -= step;
    }
}

}  // namespace

int64_t void_consumer(void*, char*, int64_t count) { return count; }

namespace {

// A crc member's data, summed on its way to the consumer.
struct Summing {
    DataConsumer consumer;
    void* context;
    uint32_t sum;
};

int64_t summing_consumer(void* context, char* data, int64_t count) {
    auto* s = static_cast<Summing*>(context);
    int64_t used = s->consumer(s->context, data, count);
    s->sum = cpio_data_sum(s->sum, data, count);
    return used;
}

// Data that was read for use, not passed over, must give the header's
// check; a mismatch means the copy made from it is damaged.
int extract_checked(FileInfo& info, DataConsumer consumer, void* context, int64_t piece_limit, const char* verb) {
    Summing s{consumer, context, 0};
    info.f_flags &= ~F_CHECK_SUM;
    int result = extract_data(info, summing_consumer, &s, piece_limit, verb);
    info.f_flags |= F_CHECK_SUM;
    if (result >= 0 && s.sum != info.f_sum)
        report_problem(ErrorCondition::READ, info.f_name, -1,
                       "Checksum error in '%s': the data sums to 0x%x, the header says 0x%x.\n", info.f_name,
                       static_cast<unsigned>(s.sum), static_cast<unsigned>(info.f_sum));
    return result;
}

}  // namespace

int extract_data(FileInfo& info, DataConsumer consumer, void* context, int64_t piece_limit, const char* verb) {
    if ((info.f_flags & F_CHECK_SUM) && consumer != void_consumer)
        return extract_checked(info, consumer, context, piece_limit, verb);
    int64_t limit = piece_limit > 0 ? piece_limit : buffer_transfer_size();
    if (limit <= 0) limit = BLOCK;
    const bool blocked = !(props().pr_flags & PR_CPIO);
    bool ok = true;
    int64_t left = info.f_rsize;
    // A size out of range is read in pieces: where a volume continues it
    // cannot be told then.
    ArchiveStats& st = archive_stats();
    // Read only at a volume change, which the FIFO's handshake orders.
    constexpr auto relaxed = std::memory_order_relaxed;
    st.read_member_size.store((info.f_flags & F_BAD_SIZE) ? -1 : info.f_rsize, relaxed);
    st.read_member_done.store(0, relaxed);
    while (left > 0) {
        // Data nobody looks at need not be read where the medium can seek.
        if (consumer == void_consumer && blocked) {
            int64_t skipped = skip_reading(round_up(left));
            left -= std::min(skipped, left);
            st.read_member_done.store(info.f_rsize - left, relaxed);
            if (left == 0) break;
        }
        if (one_piece(info, consumer, context, limit, verb, left, ok) < 0) return -1;
        st.read_member_done.store(info.f_rsize - left, relaxed);
    }
    skip_padding(info);
    return ok ? 1 : 0;
}

bool skip_sparse_extensions(const TCB& tcb) {
    if (!tcb.gnu.t_isextended) return true;
    char block[BLOCK];
    do {
        if (read_bytes(block, BLOCK) < BLOCK) return false;
    } while (block[504] != '\0');
    return true;
}

int void_file(FileInfo& info) {
    if ((props().pr_flags & PR_GNU_SPARSE_BUG) && info.f_typeflag == 'S' && info.f_tcb &&
        !skip_sparse_extensions(*info.f_tcb))
        fatal_cannot_recover(EXIT_USAGE);
    int64_t saved = info.f_rsize;
    int result = 1;
    if (info.f_flags & F_BAD_SIZE) {
        for (int64_t left = info.f_xsize; left > 0 && result >= 0; left -= XSIZE_STEP) {
            info.f_rsize = std::min(left, XSIZE_STEP);
            result = extract_data(info, void_consumer, nullptr, 0, "void");
        }
    } else {
        result = extract_data(info, void_consumer, nullptr, 0, "void");
    }
    info.f_rsize = saved;
    if (result < 0) fatal_cannot_recover(EXIT_USAGE);
    return result;
}

}  // namespace trov
