#include "select/substitution.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/visible.h"
#include "base/pattern.h"
#include "base/settings.h"

namespace trov {
namespace {

// The rewritten name must stay below this; the matched text used by "&"
// is cut there too.
constexpr size_t RESULT_ROOM = 1024;
constexpr int32_t ALL_MATCHES = INT32_MAX;

struct Substitution {
    std::string old_text;
    std::vector<int32_t> successors;
    int32_t alt_start = 0;
    std::string new_text;
    bool simple = true;  // neither '\' nor '&' in the replacement
    int32_t count = 1;   // negative: print each substitution
};

std::vector<Substitution> g_table;
std::vector<int32_t> g_states;
char g_result[RESULT_ROOM + 1];
char g_before[MAX_NAME_LEN + 1];
FILE* g_prompts = nullptr;

// The text between the delimiter at pos - 1 and the next one (or the end).
std::string next_part(const char* text, size_t& pos, char delim) {
    size_t len = std::strlen(text);
    if (pos > len) return {};
    const char* end = std::strchr(text + pos, delim);
    size_t stop = end ? static_cast<size_t>(end - text) : len;
    std::string part(text + pos, stop - pos);
    pos = stop + 1;
    return part;
}

// Builds the replacement of a match into out; false when it does not fit.
bool build_replacement(const Substitution& e, std::string_view match, std::string& out) {
    if (e.simple) {
        out.append(e.new_text);
        return true;
    }
    if (match.size() > RESULT_ROOM) match = match.substr(0, RESULT_ROOM);
    for (size_t i = 0; i < e.new_text.size(); i++) {
        char c = e.new_text[i];
        if (c == '\\') {
            if (++i < e.new_text.size()) out.push_back(e.new_text[i]);
        } else if (c == '&') {
            out.append(match);
        } else {
            out.push_back(c);
        }
        if (out.size() >= RESULT_ROOM) return false;
    }
    return true;
}

// One entry on name: true when it substituted (the result is in g_result,
// empty after an overflow).
bool substitute_one(const Substitution& e, const char* name, size_t len) {
    std::string work(name, len);
    int32_t left = e.count < 0 ? -e.count : e.count;
    bool made = false;
    size_t pos = 0;
    while (pos < work.size() && left > 0) {
        int32_t end = match_pattern(e.old_text.c_str(), e.successors.data(), work.c_str() + pos, 0,
                                    static_cast<int32_t>(work.size() - pos), e.alt_start, g_states.data());
        if (end == PATTERN_NO_MATCH) {
            pos++;
            continue;
        }
        made = true;
        size_t mlen = static_cast<size_t>(end);
        std::string next(work, 0, pos);
        bool fits = build_replacement(e, std::string_view(work).substr(pos, mlen), next);
        size_t replaced = next.size() - pos;
        next.append(work, pos + mlen);
        if (!fits || next.size() >= RESULT_ROOM) {
            warn_code(-1, e.simple ? "Substitution path overflow.\n" : "& Substitution path overflow.\n");
            g_result[0] = '\0';
            return true;
        }
        work.swap(next);
        pos += replaced;
        if (mlen == 0 && replaced == 0) pos++;
        left--;
    }
    if (made) std::memcpy(g_result, work.c_str(), work.size() + 1);
    return made;
}

void remember_before(const FileInfo& info) {
    size_t n = strnlen(info.f_name, MAX_NAME_LEN);
    std::memcpy(g_before, info.f_name, n);
    g_before[n] = '\0';
}

void point_at_result(FileInfo& info) {
    info.f_name = g_result;
    info.f_namelen = static_cast<uint32_t>(std::strlen(g_result));
}

FILE* prompt_stream() { return g_prompts ? g_prompts : settings().derived.list_stream; }

void prompt(const char* text) {
    FILE* out = prompt_stream();
    std::fputs(text, out);
    std::fflush(out);
}

enum class Line { ok, too_long, end };

// One answer line without its newline, at most `room` bytes kept; a
// longer line is read to its end and refused.
Line read_answer(std::string& line, size_t room) {
    FILE* in = settings().derived.answer_stream;
    line.clear();
    if (!in) return Line::end;
    bool too_long = false;
    for (;;) {
        int c = std::fgetc(in);
        if (c == EOF) return line.empty() && !too_long ? Line::end : Line::ok;
        if (c == '\n') break;
        if (line.size() < room) line.push_back(static_cast<char>(c));
        else too_long = true;
    }
    return too_long ? Line::too_long : Line::ok;
}

// A name typed at the prompt of the asking style; false when the user ends
// the input (the file is skipped then, rather than asking for ever).
bool read_new_name(std::string& name, bool ask_each_time, const char* question) {
    for (;;) {
        if (ask_each_time) prompt(question);
        Line got = read_answer(name, RESULT_ROOM);
        if (got == Line::end) return false;
        if (got == Line::too_long) {
            warn_code(-1, "Name too long.\n");
            if (!ask_each_time) prompt(question);
            continue;
        }
        if (!name.empty() || !ask_each_time) return true;
    }
}

RenameAnswer take_new_name(FileInfo& info, const std::string& name) {
    remember_before(info);
    std::memcpy(g_result, name.c_str(), name.size() + 1);
    point_at_result(info);
    return RenameAnswer::renamed;
}

RenameAnswer ask_tar_style(FileInfo& info) {
    prompt("get/put ? Y(es)/N(o)/C(hange name) :");
    std::string answer;
    if (read_answer(answer, 1) == Line::end || answer.empty()) return RenameAnswer::skip;
    char c = answer[0];
    if (c == 'y' || c == 'Y') return RenameAnswer::take;
    if (c != 'c' && c != 'C') return RenameAnswer::skip;
    std::string name;
    if (!read_new_name(name, true, "Enter new name:")) return RenameAnswer::skip;
    return take_new_name(info, name);
}

RenameAnswer ask_pax_style(FileInfo& info) {
    std::string question = format("%s change?", info.f_name);
    prompt(question.c_str());
    std::string name;
    if (!read_new_name(name, false, question.c_str()) || name.empty()) return RenameAnswer::skip;
    if (name == ".") return RenameAnswer::take;
    return take_new_name(info, name);
}

}  // namespace

void add_substitution(const char* text) {
    const Settings& s = settings();
    if (s.diagnostics.debug) std::fprintf(stderr, "Add subst pattern: '%s'", text);
    char delim = text[0];
    size_t pos = delim ? 1 : 0;
    Substitution e;
    e.old_text = next_part(text, pos, delim);
    e.new_text = next_part(text, pos, delim);
    std::string opts = pos <= std::strlen(text) ? std::string(text + pos) : std::string();
    bool print = false;
    for (char c : opts) {
        if (c == 'p') print = true;
        else if (c == 'g') e.count = ALL_MATCHES;
        else fatal_code(EXIT_USAGE, "Bad substitute option '%c'.\n", c);
    }
    e.simple = e.new_text.find_first_of("\\&") == std::string::npos;
    if (s.diagnostics.debug)
        std::fprintf(stderr, "  '%s'%s'(%ld,%ld) opts '%s' simpleto: %d\n", e.old_text.c_str(), e.new_text.c_str(),
                     static_cast<long>(e.old_text.size()), static_cast<long>(e.new_text.size()), opts.c_str(),
                     e.simple ? 1 : 0);
    if (g_table.size() >= MAX_SUBSTITUTIONS)
        fatal_code(EXIT_USAGE, "Too many substitute patterns (max is %d).\n", MAX_SUBSTITUTIONS);
    auto len = static_cast<int32_t>(e.old_text.size());
    e.successors.assign(e.old_text.size() + 1, 0);
    e.alt_start = compile_pattern(e.old_text.c_str(), len, e.successors.data());
    if (e.alt_start == 0) fatal_code(EXIT_USAGE, "Bad pattern: '%s'.\n", e.old_text.c_str());
    if (print) e.count = -e.count;
    if (g_states.size() < e.old_text.size() + 1) g_states.assign(e.old_text.size() + 1, 0);
    g_table.push_back(std::move(e));
}

void clear_substitutions() { g_table.clear(); }

namespace {

bool rewrite(FileInfo& info, bool report) {
    for (const Substitution& e : g_table) {
        if (!substitute_one(e, info.f_name, info.f_namelen)) continue;
        if (report && e.count < 0) std::fprintf(stderr, "%s >> %s\n", info.f_name, g_result);
        remember_before(info);
        point_at_result(info);
        return true;
    }
    return false;
}

}  // namespace

bool apply_substitutions(FileInfo& info) { return rewrite(info, true); }

const char* name_before_rewrite() { return g_before; }

bool apply_link_substitutions(FileInfo& info) {
    if (!info.f_lname || !info.f_lname[0]) return false;
    FileInfo target = info;
    target.f_name = info.f_lname;
    target.f_namelen = static_cast<uint32_t>(std::strlen(info.f_lname));
    // "p" reports members; the target was reported as one already.
    if (!rewrite(target, false) || target.f_namelen == 0) return false;
    std::memcpy(info.f_lname, target.f_name, target.f_namelen + 1);
    info.f_lnamelen = target.f_namelen;
    return true;
}

void keep_name_in(FileInfo& info, char* storage) {
    if (info.f_name == storage) return;
    std::memcpy(storage, info.f_name, info.f_namelen + 1);
    info.f_name = storage;
}

RenameAnswer ask_rename(FileInfo& info, ShowEntry show) {
    show(info, prompt_stream());
    if (settings().operation.trace) return RenameAnswer::skip;
    return settings().selection.pax_i ? ask_pax_style(info) : ask_tar_style(info);
}

FILE* open_answer_stream() {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return stderr;
    int out = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    FILE* in = fdopen(fd, "r");
    if (!in) {
        close(fd);
        if (out >= 0) close(out);
        return stderr;
    }
    if (out >= 0) g_prompts = fdopen(out, "w");
    if (!g_prompts && out >= 0) close(out);
    // The questions name members: shown, as on every terminal stream.
    if (g_prompts)
        if (FILE* shown = visible_stream(g_prompts)) g_prompts = shown;
    return in;
}

}  // namespace trov
