// Option-parser callbacks that convert values into the settings; shared by
// every personality whose command line has the same options.
#pragma once
#include "base/settings.h"

namespace trov {

int find_option(const char* value, void* arg, int* pac, char*** pav);
int diffopts_option(const char* value, void* arg, int* pac, char*** pav);
int header_type_callback(const char* value, void* arg, int* pac, char*** pav);
// The same, also taking GNU cpio's and pax's names of the cpio layouts.
int peer_header_type_callback(const char* value, void* arg, int* pac, char*** pav);
int fifo_size_option(const char* value, void* arg, int* pac, char*** pav);
int archive_name_option(const char* value, void* arg, int* pac, char*** pav);
int block_size_option(const char* value, void* arg, int* pac, char*** pav);
int blocks_option(const char* value, void* arg, int* pac, char*** pav);
int pattern_option(const char* value, void* arg, int* pac, char*** pav);
int pax_p_option(const char* value, void* arg, int* pac, char*** pav);
int pax_follow_option(const char* value, void* arg, int* pac, char*** pav);
int maxsize_option(const char* value, void* arg, int* pac, char*** pav);
int tsize_option(const char* value, void* arg, int* pac, char*** pav);
int substitution_option(const char* value, void* arg, int* pac, char*** pav);
int errctl_option(const char* value, void* arg, int* pac, char*** pav);

// Appends one archive name with the capacity and stdin/stdout rules.
void add_archive_name(Settings& s, const char* name);

// Help wins over extended help, both over version; each exits 0. The
// version line names `command` (the program name when none is given).
void handle_help_and_version(int help, int xhelp, int version, void (*print_help)(),
                             void (*print_xhelp)(), const char* command = nullptr);
const char* version_string();

}  // namespace trov
