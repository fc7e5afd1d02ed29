// The user and group name caches: ids to names and back without asking the
// system's databases for every header.
#pragma once
#include <cstddef>
#include <cstdint>

namespace trov {

// The ids of "nobody" (65534 each when the system has no such name), looked
// up when first needed.
void names_init();
uint32_t nobody_uid();
uint32_t nobody_gid();

// The name of the id, at most field_len - 1 characters and a NUL, into
// buffer; true when it is not empty (an unknown id gives an empty name).
bool uid_to_name(char* buffer, std::size_t field_len, uint32_t uid);
bool gid_to_name(char* buffer, std::size_t field_len, uint32_t gid);

// The id of a name compared over field_len characters (at most 32; the name
// need not be NUL-terminated inside them). Unknown or empty names give the
// "nobody" id and false.
bool name_to_uid(const char* name, std::size_t field_len, uint32_t* uid);
bool name_to_gid(const char* name, std::size_t field_len, uint32_t* gid);

// The system database calls behind the caches; tests put their own here.
struct NameDatabase {
    bool (*user_name)(uint32_t uid, char* out, std::size_t size);
    bool (*group_name)(uint32_t gid, char* out, std::size_t size);
    bool (*user_id)(const char* name, uint32_t* uid);
    bool (*group_id)(const char* name, uint32_t* gid);
};
const NameDatabase& system_name_database();
// Installs a database and empties both caches.
void set_name_database(const NameDatabase& db);

}  // namespace trov
