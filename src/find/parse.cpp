// The parser: tokens, the grammar and the arguments of every primary.
#include <fnmatch.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "base/messages.h"
#include "base/pattern.h"
#include "find/find.h"
#include "find/node.h"

namespace trov {
namespace {

// Turns the words of a find expression into a tree of FindNode. next_token classifies a word,
// parse_or, parse_and and parse_primary build the tree by recursive descent, and parse_arguments
// lets each primary take its own words straight from argv. All of them share one Parser, which
// also owns the nodes and gathers the walk settings. Errors end the program, so the parse
// functions return only on success. TOKENS is indexed by FindToken, so a new token must go at the
// same place in both.
const char* const TOKENS[T_COUNT] = {
    "(", ")", "!", "a", "o", "atime", "ctime", "depth", "exec", "follow",
    "fstype", "group", "inum", "links", "local", "ls", "mode", "mount", "mtime", "name",
    "newer", "nogroup", "nouser", "ok", "perm", "print", "printnnl", "prune", "size", "time",
    "type", "user", "xdev", "path", "lname", "pat", "ppat", "lpat", "acl", "xattr",
    "linkedto", "neweraa", "newerac", "neweram", "newerca", "newercc", "newercm", "newerma", "newermc", "newermm",
    "sparse", "true", "false", "maxdepth", "mindepth", "help", "chown", "chgrp", "chmod",
};

// The parser always looks one token ahead: token is the word being decided on, while argc and argv
// already stand behind it.
struct Parser {
    int argc = 0;
    char* const* argv = nullptr;
    int token = T_END;
    const char* word = "";        // the token's argument as typed
    const char* pending = nullptr;  // the value of name=value
    bool action = false;
    int64_t now = 0;
    mode_t umask_bits = 0;
    // A deque, because the tree links nodes by address and growing a deque at its end leaves
    // existing elements where they are; a vector would move them.
    std::deque<FindNode> nodes;
    FindWalkSettings walk;
};

// The tree points into g_parser.nodes, so it lives until find_reset.
Parser g_parser;
const FindNode* g_tree = nullptr;

// Takes a length because the name in "maxdepth=3" is not terminated where it ends. Gives -1 when
// nothing matches.
int lookup(const char* name, size_t len) {
    for (int i = 0; i < T_COUNT; i++)
        if (std::strlen(TOKENS[i]) == len && std::strncmp(TOKENS[i], name, len) == 0) return i;
    return -1;
}

bool is_operator_word(const char* a) { return (a[0] == '(' || a[0] == ')' || a[0] == '!') && a[1] == '\0'; }

[[noreturn]] void bad_option(const char* a) {
    warn_code(-1, "Bad Option: '%s'.\n", a);
    find_usage(EXIT_USAGE);
}

// Steps to the next word. Call it only after the current primary has taken its arguments: a value
// still pending, as in "-print=x", is an error. At the end it reports T_END, and keeps doing so if
// called again.
void next_token(Parser& p) {
    if (p.pending) {
        // A value of name=value that no primary took.
        bad_option(p.pending);
    }
    if (p.argc <= 0) {
        p.token = T_END;
        p.word = "";
        return;
    }
    const char* a = *p.argv;
    p.argc--;
    p.argv++;
    p.word = a;
    if (is_operator_word(a)) {
        p.token = lookup(a, 1);
        return;
    }
    const char* eq = std::strchr(a, '=');
    bool dash = a[0] == '-';
    const char* name = dash ? a + 1 : a;
    size_t len = eq ? static_cast<size_t>(eq - name) : std::strlen(name);
    // "-(" and the like are not the operators; a bare word needs name=value.
    int t = (eq && eq < name) ? -1 : lookup(name, len);
    // With a dash the value is optional here; without one it must be there and not be empty.
    // "-type" and "type=f" pass, "type" and "type=" do not.
    if (t < 0 || t <= T_NOT || (!dash && !(eq && eq[1]))) bad_option(a);
    p.token = t;
    // For "-maxdepth=3" the name is 8 characters long and "3" waits here for take_arg.
    if (eq) p.pending = eq + 1;
}

const char* option_text(int token) { return token <= T_NOT ? "" : "-"; }

// The next argument of the current primary.
const char* take_arg(Parser& p) {
    // A value attached with '=' comes before the next word. Clearing it tells next_token that it
    // was used.
    if (p.pending) {
        const char* v = p.pending;
        p.pending = nullptr;
        return v;
    }
    if (p.argc <= 0) fatal_code(EXIT_USAGE, "Missing arg for '%s%s'.\n", option_text(p.token), TOKENS[p.token]);
    p.argc--;
    // The word is taken as it stands, even when it looks like a primary: "-name -print" looks for
    // a file called "-print".
    return *p.argv++;
}

// The reference stays good while deeper parsing adds more nodes, which parse_and, parse_or and the
// '!' case rely on.
FindNode& new_node(Parser& p, int token) {
    p.nodes.emplace_back();
    FindNode& n = p.nodes.back();
    n.token = token;
    return n;
}

// "+n", "-n" or "n"; returns the text after the sign.
const char* take_sign(const char* text, Compare& cmp) {
    cmp = Compare::equal;
    if (*text == '+') cmp = Compare::greater;
    else if (*text == '-') cmp = Compare::less;
    return cmp == Compare::equal ? text : text + 1;
}

// A number too large for the primary would wrap to a small one that
// selects something else.
[[noreturn]] void too_large(const char* what, const char* text) {
    fatal_code(EXIT_USAGE, "Number too large in '-%s %s'.\n", what, text);
}

// Adds a digit to v, false when the result exceeds limit.
bool add_digit(uint64_t& v, char d, uint64_t limit) {
    uint64_t digit = static_cast<uint64_t>(d - '0');
    // Tested before multiplying, so v itself cannot wrap. With limit 2147483647 and v 214748364, a
    // 7 is accepted, but for an 8 the bound drops to 214748363 and the digit is refused.
    if (v > (limit - digit) / 10) return false;
    v = v * 10 + digit;
    return true;
}

int64_t number(const char* text, const char* what) {
    uint64_t v = 0;
    for (const char* d = text; *d; d++) {
        if (*d < '0' || *d > '9') fatal_code(EXIT_USAGE, "Non numeric character '%c' in '-%s %s'.\n", *d, what, text);
        // The INT_MAX limit is what makes the cast to int in parse_depth_limit lossless.
        if (!add_digit(v, *d, INT_MAX)) too_large(what, text);
    }
    // An empty text never enters the loop and is refused here.
    if (!*text) fatal_code(EXIT_USAGE, "Non numeric character '%c' in '-%s %s'.\n", '\0', what, text);
    return static_cast<int64_t>(v);
}

void parse_time(Parser& p, FindNode& n) {
    n.text = take_arg(p);
    const char* t = take_sign(n.text, n.cmp);
    bool units = false;
    if (!parse_timespec(t, &n.value, &units))
        fatal_code(EXIT_USAGE, "Bad timespec in '-%s %s'.\n", TOKENS[n.token], n.text);
    n.flag = units;
}

void parse_newer(Parser& p, FindNode& n) {
    n.text = take_arg(p);
    struct stat st;
    if (stat(n.text, &st) != 0) fatal_sys("Cannot stat '%s'.\n", n.text);
    // In "newerXY" the letter at index 6 is Y, the time to read from the reference file: "newermc"
    // takes its st_ctim. Plain "newer" uses the modification time.
    char y = n.token == T_NEWER ? 'm' : TOKENS[n.token][6];
    const struct timespec& ts = y == 'a' ? st.st_atim : y == 'c' ? st.st_ctim : st.st_mtim;
    // Only whole seconds are kept.
    n.value = ts.tv_sec;
}

bool all_digits(const char* s) {
    if (!*s) return false;
    for (; *s; s++)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// A numeric id; one beyond the id type would become another (0: root).
int64_t numeric_id(const FindNode& n, const char* digits) {
    uint64_t v = 0;
    for (const char* d = digits; *d; d++)
        if (!add_digit(v, *d, static_cast<uid_t>(-1))) too_large(TOKENS[n.token], n.text);
    return static_cast<int64_t>(v);
}

void parse_owner(Parser& p, FindNode& n, bool group) {
    n.text = take_arg(p);
    const char* t = take_sign(n.text, n.cmp);
    if (group) {
        // The database is asked first, so a group whose name is all digits wins over the id of
        // that number.
        if (const struct group* g = getgrnam(t)) n.value = g->gr_gid;
        else if (all_digits(t)) n.value = numeric_id(n, t);
        else fatal_code(EXIT_USAGE, "Group '%s' not in group database.\n", t);
    } else {
        if (const struct passwd* pw = getpwnam(t)) n.value = pw->pw_uid;
        else if (all_digits(t)) n.value = numeric_id(n, t);
        else fatal_code(EXIT_USAGE, "User '%s' not in passwd database.\n", t);
    }
}

void parse_perm(Parser& p, FindNode& n) {
    n.text = take_arg(p);
    const char* t = n.text;
    // Only -perm reads a leading '-' as "at least these bits". For -chmod it stays in the text as
    // the operator of a symbolic mode, as in "-w".
    bool at_least = n.token == T_PERM && *t == '-';
    if (at_least) t++;
    n.cmp = at_least ? Compare::greater : Compare::equal;
    if (*t >= '0' && *t <= '7') {
        int64_t v = 0;
        for (const char* d = t; *d; d++) {
            if (*d < '0' || *d > '7')
                fatal_code(EXIT_USAGE, "Non octal character '%c' in '-%s %s'.\n", *d, TOKENS[n.token], n.text);
            // Only the last four digits count; masking as we go keeps a
            // long run of them from overflowing.
            v = (v * 8 + (*d - '0')) & 07777;
        }
        n.value = v;
        return;
    }
    mode_t out = 0;
    char bad = 0;
    // Applied to mode 0, the text yields just the bits it sets: "u+rw" gives 0600. For -chmod this
    // also checks the syntax before any file is touched; only there is 'X' accepted.
    if (!apply_symbolic_mode(t, 0, false, n.token == T_CHMOD, p.umask_bits, &out, &bad)) {
        if (bad == 0) fatal_code(EXIT_USAGE, "Missing -perm op.\n");
        fatal_code(EXIT_USAGE, "Bad perm character '%c' found in '-%s %s'.\n", bad, TOKENS[n.token], n.text);
    }
    n.flag = true;  // symbolic
    n.pattern = t;  // -chmod applies it to each file's own mode
    n.value = out & 07777;
}

void parse_type(Parser& p, FindNode& n) {
    n.text = take_arg(p);
    if (std::strlen(n.text) != 1 || !std::strchr("bcdDeflps", n.text[0]))
        fatal_code(EXIT_USAGE, "Bad type '%c' in '-type %s'.\n", n.text[0], n.text);
    n.type = n.text[0];
}

void parse_pattern(Parser& p, FindNode& n) {
    n.text = take_arg(p);
    n.pattern = n.text;
    int32_t len = static_cast<int32_t>(n.pattern.size());
    n.successors.assign(static_cast<size_t>(len) + 1, 0);
    n.states.assign(static_cast<size_t>(len) + 2, 0);
    // compile_pattern is skipped for an empty pattern, and -1 keeps that case apart from 0, which
    // means a bad pattern.
    n.alt = len > 0 ? compile_pattern(n.pattern.c_str(), len, n.successors.data()) : -1;
    if (n.alt == 0) fatal_code(EXIT_USAGE, "Bad pattern in '-%s %s'.\n", TOKENS[n.token], n.text);
}

// Collects the command up to ";" or a closing "+". It reads argv directly and not through
// take_arg, so a value attached with '=' is not accepted as the program.
void parse_exec(Parser& p, FindNode& n) {
    bool ok = n.token == T_OK;
    for (;;) {
        if (p.argc <= 0) fatal_code(EXIT_USAGE, "Missing arg for '-%s'.\n", TOKENS[n.token]);
        char* a = *p.argv;
        p.argc--;
        p.argv++;
        if (std::strcmp(a, ";") == 0) break;
        // "+" closes the command only right after "{}"; elsewhere it is an ordinary argument, and
        // for -ok it always is. The "{}" is dropped, leaving the fixed arguments for the batch.
        if (!ok && std::strcmp(a, "+") == 0 && !n.args.empty() && std::strcmp(n.args.back(), "{}") == 0) {
            n.args.pop_back();
            n.token = T_EXECPLUS;
            break;
        }
        n.args.push_back(a);
    }
    // "-exec {} +" also ends up here with nothing left. The name is chosen afresh because n.token
    // may now be T_EXECPLUS, which lies beyond the end of TOKENS.
    if (n.args.empty()) fatal_code(EXIT_USAGE, "Missing arg for '-%s'.\n", TOKENS[ok ? T_OK : T_EXEC]);
    n.text = n.args[0];
    // The batch must be made before the closing null is added, so that it gets the real arguments
    // only.
    if (n.token == T_EXECPLUS) n.batch = new_batch(n.args);
    n.args.push_back(nullptr);
    p.action = true;
}

void parse_depth_limit(Parser& p, FindNode& n) {
    n.text = take_arg(p);
    n.value = number(n.text, TOKENS[n.token]);
    (n.token == T_MAXDEPTH ? p.walk.maxdepth : p.walk.mindepth) = static_cast<int>(n.value);
}

void parse_counted(Parser& p, FindNode& n) {
    n.text = take_arg(p);
    const char* t = take_sign(n.text, n.cmp);
    const char* fmt = n.token == T_INUM    ? "Non numeric character '%c' in '-inum %s'.\n"
                      : n.token == T_LINKS ? "Non numeric character '%c' in '-links %s'.\n"
                                           : "Non numeric character '%c' in '-size %s'.\n";
    // Inode numbers take all 64 bits (compared unsigned).
    uint64_t limit = n.token == T_INUM ? UINT64_MAX : static_cast<uint64_t>(INT64_MAX);
    const char* d = t;
    uint64_t v = 0;
    for (; *d; d++) {
        // A final 'c' after at least one digit asks for bytes: "+10c" gives value 10, greater,
        // flag set. A 'c' anywhere else is refused as non numeric.
        if (n.token == T_SIZE && *d == 'c' && d[1] == '\0' && d != t) {
            n.flag = true;
            break;
        }
        if (*d < '0' || *d > '9') fatal_code(EXIT_USAGE, fmt, *d, n.text);
        if (!add_digit(v, *d, limit)) too_large(TOKENS[n.token], n.text);
    }
    // No digits at all, as for an empty argument or a lone "+".
    if (d == t) fatal_code(EXIT_USAGE, fmt, '\0', n.text);
    n.value = static_cast<int64_t>(v);
}

void parse_file_ref(Parser& p, FindNode& n) {
    n.text = take_arg(p);
    struct stat st;
    if (stat(n.text, &st) != 0) fatal_sys("Cannot stat '%s'.\n", n.text);
    // Device and inode are needed together, since inode numbers repeat across file systems. stat
    // follows a symbolic link to the file it names.
    n.value = static_cast<int64_t>(st.st_dev);
    n.value2 = static_cast<uint64_t>(st.st_ino);
}

// The arguments of the primary just read.
void parse_arguments(Parser& p, FindNode& n) {
    switch (n.token) {
    case T_ATIME: case T_CTIME: case T_MTIME: case T_TIME: parse_time(p, n); break;
    case T_NEWER: case T_NEWERAA: case T_NEWERAC: case T_NEWERAM: case T_NEWERCA: case T_NEWERCC:
    case T_NEWERCM: case T_NEWERMA: case T_NEWERMC: case T_NEWERMM: parse_newer(p, n); break;
    // This and the other walk settings take effect while parsing, for the whole walk, wherever the
    // primary stands in the expression and whether or not it is ever evaluated.
    case T_DEPTH: p.walk.flags |= WALK_DEPTH_FIRST; break;
    case T_FOLLOW: p.walk.flags &= ~WALK_PHYSICAL; p.walk.flags |= WALK_FOLLOW_ALL; break;
    case T_MOUNT: case T_XDEV: p.walk.flags |= WALK_MOUNT; break;
    case T_MAXDEPTH: case T_MINDEPTH: parse_depth_limit(p, n); break;
    // fatal_code does not return, so these cases need no break.
    case T_FSTYPE: fatal_code(EXIT_USAGE, "-fstype not supported by this OS.\n");
    case T_LOCAL: fatal_code(EXIT_USAGE, "-local not supported by this OS.\n");
    case T_MODE: fatal_code(EXIT_USAGE, "-mode not yet implemented.\n");
    case T_GROUP: case T_CHGRP: parse_owner(p, n, true); break;
    case T_USER: case T_CHOWN: parse_owner(p, n, false); break;
    case T_INUM: case T_LINKS: case T_SIZE: parse_counted(p, n); break;
    case T_PERM: case T_CHMOD: parse_perm(p, n); break;
    case T_TYPE: parse_type(p, n); break;
    case T_NAME: case T_PATH: case T_LNAME: n.text = take_arg(p); break;
    case T_PAT: case T_PPAT: case T_LPAT: parse_pattern(p, n); break;
    case T_LINKEDTO: parse_file_ref(p, n); break;
    case T_EXEC: case T_OK: parse_exec(p, n); break;
    case T_LS: case T_PRINT: case T_PRINTNNL: p.action = true; break;
    case T_HELP: find_usage(0);
    default: break;
    }
}

const FindNode* parse_or(Parser& p);

// Expects p.token to be the first token of the primary and leaves it on the one after, as
// parse_and and parse_or do for their parts.
const FindNode* parse_primary(Parser& p) {
    switch (p.token) {
    case T_CLOSE: fatal_code(EXIT_USAGE, "Missing '('.\n");
    case T_AND: case T_OR: fatal_code(EXIT_USAGE, "Invalid expression with -%s.\n", TOKENS[p.token]);
    case T_END: fatal_code(EXIT_USAGE, "Incomplete expression.\n");
    case T_NOT: {
        FindNode& n = new_node(p, T_NOT);
        next_token(p);
        // Calls itself, not parse_or, so '!' covers one primary: in "! -name a -type f" only the
        // name test is negated. "! !" nests.
        n.left = parse_primary(p);
        return &n;
    }
    case T_OPEN: {
        next_token(p);
        const FindNode* inner = parse_or(p);
        if (p.token != T_CLOSE) fatal_code(EXIT_USAGE, "Found '%s', but ')' expected.\n", p.word);
        next_token(p);
        // Parentheses get no node of their own; they only shape the tree.
        return inner;
    }
    default: break;
    }
    FindNode& n = new_node(p, p.token);
    parse_arguments(p, n);
    // Must follow parse_arguments, which takes words from argv; the other way round, an argument
    // would be read as a token.
    next_token(p);
    return &n;
}

// Two primaries side by side are joined as if -a stood between them, so "-type f -name x" and
// "-type f -a -name x" give the same tree. Chains nest to the right.
const FindNode* parse_and(Parser& p) {
    const FindNode* left = parse_primary(p);
    // These tokens end the chain and are left for the caller to handle.
    if (p.token == T_OR || p.token == T_CLOSE || p.token == T_END) return left;
    if (p.token == T_AND) next_token(p);
    FindNode& n = new_node(p, T_AND);
    n.left = left;
    n.right = parse_and(p);
    return &n;
}

// Each side is a whole parse_and chain, so AND binds tighter: "-type d -o -name x -print" becomes
// OR(type, AND(name, print)).
const FindNode* parse_or(Parser& p) {
    const FindNode* left = parse_and(p);
    if (p.token != T_OR) return left;
    next_token(p);
    FindNode& n = new_node(p, T_OR);
    n.left = left;
    n.right = parse_or(p);
    return &n;
}

}  // namespace

const char* find_token_name(int token) {
    // Handled apart because T_EXECPLUS is not an index into TOKENS.
    if (token == T_EXECPLUS) return "exec+";
    return token >= 0 && token < T_COUNT ? TOKENS[token] : "";
}

// Gives the number of leading words that are paths, argc when no expression follows. Only the
// first character counts, so "type=f" at this point is still taken as a path.
int find_first_primary(int argc, char* const* argv) {
    int i = 0;
    while (i < argc) {
        char c = argv[i][0];
        if (c == '-' || c == '(' || c == ')' || c == '!') break;
        i++;
    }
    return i;
}

// The nodes keep pointers into argv, so its strings must outlive the tree. Nodes and depth limits
// of an earlier parse are not cleared here; find_reset does that.
const FindNode* find_parse(int argc, char* const* argv, int64_t now, int walk_flags) {
    Parser& p = g_parser;
    p.argc = argc;
    p.argv = argv;
    p.now = now;
    p.walk.flags = walk_flags;
    // umask can be read only by setting it, so the old value is put back at once.
    mode_t old = umask(0);
    umask(old);
    p.umask_bits = old;
    // No expression gives null, but the walk flags, time and umask are already stored for their
    // readers.
    if (argc <= 0) return nullptr;
    next_token(p);
    const FindNode* tree = parse_or(p);
    // Only a ")" without its "(" can be left over here, as in "-print )".
    if (p.token != T_END) fatal_code(EXIT_USAGE, "Incomplete expression.\n");
    g_tree = tree;
    return tree;
}

const FindNode* find_expression() { return g_tree; }
const FindWalkSettings& find_walk_settings() { return g_parser.walk; }
int64_t find_now() { return g_parser.now; }

bool find_has_primary(const FindNode* tree, const char* name) {
    if (!tree) return false;
    if (name[0] == '-') name++;
    // Names are compared whole, so "exec" does not find the batching form; that is "exec+".
    if (std::strcmp(find_token_name(tree->token), name) == 0) return true;
    return find_has_primary(tree->left, name) || find_has_primary(tree->right, name);
}

// Ends the life of every node, so no pointer from find_parse or find_expression may be used
// afterwards.
void find_reset() {
    find_forget_batches();
    g_parser.nodes.clear();
    g_parser.walk = FindWalkSettings{};
    g_parser.pending = nullptr;
    g_parser.action = false;
    g_tree = nullptr;
}

}  // namespace trov
