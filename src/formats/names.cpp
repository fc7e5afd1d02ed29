/*
 * Answers id and name questions from two small caches, one for users and one for groups, each
 * serving both directions. A miss takes the next slot in turn and asks the installed NameDatabase;
 * failed lookups are stored too, so the same unknown id or name is not asked again while its entry
 * lasts. Names that cannot be resolved give the id of "nobody", which is found once, on first
 * need, and kept outside the caches.
 */
#include "formats/names.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace trov {
namespace {

constexpr int CACHE_SIZE = 16;
constexpr std::size_t NAME_MAX_LEN = 32;

// EMPTY must stay 0 because a value-initialised Cache relies on it. UNKNOWN marks a name the
// database did not have; an id without a name is VALID with an empty name instead.
enum : unsigned char { EMPTY = 0, VALID = 1, UNKNOWN = 2 };

struct Entry {
    uint32_t id;
    // One byte more than the longest name, so a name of 32 characters still gets its NUL.
    char name[NAME_MAX_LEN + 1];
    unsigned char state;
};

struct Cache {
    Entry entries[CACHE_SIZE];
    // The slot to overwrite next. Slots fill from 0 upwards and are never emptied singly, which is
    // why a search may stop at the first EMPTY one.
    int next;
};

Cache g_users{};
Cache g_groups{};
uint32_t g_nobody_uid = 65534;
uint32_t g_nobody_gid = 65534;
bool g_nobody_known = false;

// getpw*_r and getgr*_r with a buffer that grows when the entry needs it.
template <typename Rec, typename Call>
bool lookup(Call call, Rec* rec) {
    std::vector<char> buf(1024);
    for (;;) {
        Rec* result = nullptr;
        int err = call(rec, buf.data(), buf.size(), &result);
        // The buffer doubles from 1024 bytes up to 1 MiB; an entry too big even for that counts as
        // not found.
        if (err == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        // The calls report a missing entry as success with a null result, so both have to be
        // tested.
        return err == 0 && result != nullptr;
    }
}

// Cuts the name to size - 1 characters: with size 5, "nobody" becomes "nobo". size must be at
// least 1, as size - 1 would wrap at 0.
void copy_cut(char* out, std::size_t size, const char* name) {
    std::size_t n = std::strlen(name);
    if (n >= size) n = size - 1;
    std::memcpy(out, name, n);
    out[n] = '\0';
}

bool sys_user_name(uint32_t uid, char* out, std::size_t size) {
    struct passwd pw;
    return lookup(
        [&](struct passwd* r, char* b, std::size_t n, struct passwd** res) {
            int e = getpwuid_r(uid, r, b, n, res);
            // The copy has to happen inside the call: pw_name points into lookup's buffer, which
            // is gone once lookup returns.
            if (e == 0 && *res) copy_cut(out, size, (*res)->pw_name);
            return e;
        },
        &pw);
}

bool sys_group_name(uint32_t gid, char* out, std::size_t size) {
    struct group gr;
    return lookup(
        [&](struct group* r, char* b, std::size_t n, struct group** res) {
            int e = getgrgid_r(gid, r, b, n, res);
            if (e == 0 && *res) copy_cut(out, size, (*res)->gr_name);
            return e;
        },
        &gr);
}

bool sys_user_id(const char* name, uint32_t* uid) {
    struct passwd pw;
    return lookup(
        [&](struct passwd* r, char* b, std::size_t n, struct passwd** res) {
            int e = getpwnam_r(name, r, b, n, res);
            if (e == 0 && *res) *uid = static_cast<uint32_t>((*res)->pw_uid);
            return e;
        },
        &pw);
}

bool sys_group_id(const char* name, uint32_t* gid) {
    struct group gr;
    return lookup(
        [&](struct group* r, char* b, std::size_t n, struct group** res) {
            int e = getgrnam_r(name, r, b, n, res);
            if (e == 0 && *res) *gid = static_cast<uint32_t>((*res)->gr_gid);
            return e;
        },
        &gr);
}

const NameDatabase g_system_db = {sys_user_name, sys_group_name, sys_user_id, sys_group_id};
const NameDatabase* g_db = &g_system_db;

// Replaces in order of arrival, not of use: the 17th new entry overwrites slot 0 however often
// that one was hit.
Entry& take_slot(Cache& c) {
    Entry& e = c.entries[c.next];
    c.next = (c.next + 1) % CACHE_SIZE;
    return e;
}

bool id_to_name(Cache& c, bool (*ask)(uint32_t, char*, std::size_t), char* buffer, std::size_t field_len,
                uint32_t id) {
    Entry* hit = nullptr;
    for (Entry& e : c.entries) {
        if (e.state == EMPTY) break;
        // The state test matters because UNKNOWN entries carry id 0 and would otherwise answer for
        // root.
        if (e.state == VALID && e.id == id) {
            hit = &e;
            break;
        }
    }
    if (!hit) {
        hit = &take_slot(c);
        hit->id = id;
        hit->name[0] = '\0';
        hit->state = VALID;
        // On failure the name is emptied again, so nothing the callback may have written is kept,
        // and the empty name becomes the cached answer.
        if (!ask(id, hit->name, sizeof hit->name)) hit->name[0] = '\0';
        if (field_len <= NAME_MAX_LEN + 1 && field_len > 0) hit->name[field_len - 1] = '\0';
    }
    if (field_len == 0) return false;
    copy_cut(buffer, field_len, hit->name);
    return buffer[0] != '\0';
}

bool name_to_id(Cache& c, bool (*ask)(const char*, uint32_t*), const char* name, std::size_t field_len,
                uint32_t (*nobody)(), uint32_t* id) {
    std::size_t len = field_len < NAME_MAX_LEN ? field_len : NAME_MAX_LEN;
    // The field may be filled to its last byte without a NUL, so the length is taken within the
    // limit only.
    len = strnlen(name, len);
    if (len == 0) {
        *id = nobody();
        return false;
    }
    for (Entry& e : c.entries) {
        if (e.state == EMPTY) break;
        // The second test makes the match exact: "adm" agrees with a cached "admin" over three
        // characters, but the byte after them is not NUL. As len is at least 1, entries with an
        // empty name never match.
        if (std::strncmp(e.name, name, len) == 0 && e.name[len] == '\0') {
            *id = e.state == VALID ? e.id : nobody();
            return e.state == VALID;
        }
    }
    Entry& e = take_slot(c);
    e.id = 0;
    std::memcpy(e.name, name, len);
    e.name[len] = '\0';
    e.state = VALID;
    uint32_t found = 0;
    if (ask(e.name, &found)) {
        e.id = found;
        *id = found;
        return true;
    }
    // The entry keeps only the fact that the name is unknown; the "nobody" id is fetched again on
    // each hit.
    e.state = UNKNOWN;
    *id = nobody();
    return false;
}

}  // namespace

// Asked when first needed: a listing with known names never needs them.
void names_init() { g_nobody_known = false; }

namespace {

void know_nobody() {
    if (g_nobody_known) return;
    g_nobody_known = true;
    uint32_t id;
    // Goes straight to the database, not through name_to_uid, so that no cache slot is taken and
    // name_to_id can call this while it is filling an entry. User and group fall back to 65534
    // independently.
    g_nobody_uid = g_db->user_id("nobody", &id) ? id : 65534;
    g_nobody_gid = g_db->group_id("nobody", &id) ? id : 65534;
}

}  // namespace

uint32_t nobody_uid() {
    know_nobody();
    return g_nobody_uid;
}

uint32_t nobody_gid() {
    know_nobody();
    return g_nobody_gid;
}

bool uid_to_name(char* buffer, std::size_t field_len, uint32_t uid) {
    return id_to_name(g_users, g_db->user_name, buffer, field_len, uid);
}

bool gid_to_name(char* buffer, std::size_t field_len, uint32_t gid) {
    return id_to_name(g_groups, g_db->group_name, buffer, field_len, gid);
}

bool name_to_uid(const char* name, std::size_t field_len, uint32_t* uid) {
    return name_to_id(g_users, g_db->user_id, name, field_len, nobody_uid, uid);
}

bool name_to_gid(const char* name, std::size_t field_len, uint32_t* gid) {
    return name_to_id(g_groups, g_db->group_id, name, field_len, nobody_gid, gid);
}

const NameDatabase& system_name_database() { return g_system_db; }

void set_name_database(const NameDatabase& db) {
    // Only the address is kept, so the database must outlive its use here. The caches are emptied
    // because their answers came from the previous one.
    g_db = &db;
    g_users = Cache{};
    g_groups = Cache{};
}

}  // namespace trov
