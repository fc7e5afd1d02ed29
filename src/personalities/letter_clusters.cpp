#include "personalities/letter_clusters.h"

#include <string>
#include <utility>
#include <vector>

namespace trov {
namespace {

// What an entry of the format string takes: nothing, or a value.
struct EntryKinds {
    std::vector<std::string> long_names;
    std::string letters, valued_letters;
    std::vector<std::string> valued_long;
};

EntryKinds entry_kinds(const std::string& format) {
    EntryKinds k;
    size_t start = 0;
    while (start <= format.size()) {
        size_t end = format.find(',', start);
        if (end == std::string::npos) end = format.size();
        std::string e = format.substr(start, end - start);
        start = end + 1;
        char type = !e.empty() && std::string("#?*&~+").find(e.back()) != std::string::npos ? e.back() : 0;
        if (type) e.pop_back();
        bool valued = type == '*' || type == '&' || type == '#';
        if (e.size() == 1) {
            (valued ? k.valued_letters : k.letters) += e;
        } else if (e.size() > 1) {
            k.long_names.push_back(e);
            if (valued) k.valued_long.push_back(e);
        }
    }
    return k;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    for (const std::string& x : v)
        if (x == s) return true;
    return false;
}

// Whether an option given alone ("-f", "--file") takes the next argument.
bool takes_next_argument(const std::string& a, const EntryKinds& k) {
    if (a.size() < 2 || a[0] != '-' || a.find('=') != std::string::npos) return false;
    if (a.size() == 2) return k.valued_letters.find(a[1]) != std::string::npos;
    return a[1] == '-' && contains(k.valued_long, a.substr(2));
}

// The options of one letter cluster ("-xvf" or "-xfa.tar"); false when the
// argument is an option of its own ("-bz", "-xd=3") or no cluster.
bool split_cluster(const std::string& a, const EntryKinds& k, std::vector<std::string>* split, bool* value_next) {
    if (a.size() < 3 || a[0] != '-' || a[1] == '-' || contains(k.long_names, a.substr(1, a.find('=') - 1)))
        return false;
    for (size_t c = 1; c < a.size(); c++) {
        bool valued = k.valued_letters.find(a[c]) != std::string::npos;
        if (!valued && k.letters.find(a[c]) == std::string::npos) return false;
        split->push_back(std::string("-") + a[c]);
        if (!valued) continue;
        if (c + 1 < a.size()) split->push_back(a.substr(c + 1));
        *value_next = c + 1 == a.size();
        return true;
    }
    return true;
}

}  // namespace

void split_clusters(const std::string& format, int* pac, char*** pav) {
    EntryKinds k = entry_kinds(format);
    // The settings keep pointers into the vector: it lives as long as the program.
    static std::vector<std::string> texts;
    static std::vector<char*> out;
    std::vector<std::pair<int, size_t>> pieces;  // (argument, index into texts or npos)
    bool value_next = false, rest_verbatim = false;
    for (int i = 1; i < *pac; i++) {
        std::string a = (*pav)[i];
        std::vector<std::string> split;
        bool is_value = value_next;
        value_next = false;
        rest_verbatim = rest_verbatim || a == "--";
        if (rest_verbatim || is_value || !split_cluster(a, k, &split, &value_next)) {
            value_next = !rest_verbatim && !is_value && takes_next_argument(a, k);
            pieces.emplace_back(i, std::string::npos);
            continue;
        }
        for (std::string& piece : split) {
            texts.push_back(std::move(piece));
            pieces.emplace_back(i, texts.size() - 1);
        }
    }
    out.assign(1, (*pav)[0]);
    for (auto [arg, text] : pieces) out.push_back(text == std::string::npos ? (*pav)[arg] : texts[text].data());
    out.push_back(nullptr);
    *pac = static_cast<int>(out.size()) - 1;
    *pav = out.data();
}


}  // namespace trov
