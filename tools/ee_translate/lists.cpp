/*
 * Reads line-based text tables into vectors of rows. each_line splits the text into words and
 * hands them to the reader's lambda, which checks them and appends a row. The lambda answers with
 * an empty string to go on, or with a reason that ends the reading and goes into err behind the
 * path and line number. Rows appended before a bad line stay in the vector, so go by the returned
 * bool.
 */
#include "lists.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

bool is_c_name(const std::string &s)
{
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    for (char c : s)
        if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Word-aligned EE address in hexadecimal, with or without 0x.
static bool parse_addr(const std::string &s, uint32_t &out)
{
    // Ten characters hold "0x" and eight digits; nine bare digits pass here but fail the range
    // test below.
    if (s.empty() || s.size() > 10) return false;
    char *end = nullptr;
    unsigned long v = strtoul(s.c_str(), &end, 16);
    // A character left over fails the word, as does an unaligned value such as 0x100002.
    if (*end || v > 0xFFFFFFFFul || (v & 3)) return false;
    out = (uint32_t)v;
    return true;
}

// Calls fn with the words of every line that has any, comments removed.
template <typename Fn> static bool each_line(const std::string &path, std::string &err, Fn fn)
{
    std::ifstream in(path);
    if (!in) return err = "cannot open " + path, false;
    std::string text;
    int no = 0;
    while (std::getline(in, text)) {
        // Counted before blank lines are skipped, so that errors give the line an editor shows.
        no++;
        if (size_t h = text.find('#'); h != std::string::npos) text.resize(h);
        std::istringstream ws(text);
        std::vector<std::string> words;
        for (std::string w; ws >> w;) words.push_back(w);
        if (words.empty()) continue;
        std::string why = fn(words, no);
        if (!why.empty()) return err = path + ":" + std::to_string(no) + ": " + why, false;
    }
    return true;
}

bool hook_list_read(const std::string &path, const std::string &release, std::vector<HookRow> &rows, std::string &err)
{
    size_t column;
    if (release == "europe") column = 2;
    else if (release == "japan") column = 3;
    else return err = "unknown release " + release + " (europe or japan)", false;
    rows.clear();
    return each_line(path, err, [&](const std::vector<std::string> &w, int no) -> std::string {
        if (w.size() != 4) return "want: name kind europe-address japan-address";
        HookRow r;
        r.name = w[0];
        r.line = no;
        if (!is_c_name(r.name)) return "hook name " + r.name + " is no C name";
        if (w[1] == "replaced") r.kind = HookKind::Replaced;
        else if (w[1] == "injected") r.kind = HookKind::Injected;
        else return "kind " + w[1] + " is neither replaced nor injected";
        // Both columns are checked whatever the release, with r.addr as scratch space.
        for (size_t c = 2; c < 4; c++)
            if (w[c] != "-" && !parse_addr(w[c], r.addr)) return "bad address " + w[c];
        if (w[column] == "-") return "";
        // Parsed again because the loop may have left the other release's address in r.addr.
        parse_addr(w[column], r.addr);
        rows.push_back(r);
        return "";
    });
}

bool function_list_read(const std::string &path, std::vector<ExtraFunction> &rows, std::string &err)
{
    rows.clear();
    return each_line(path, err, [&](const std::vector<std::string> &w, int) -> std::string {
        if (w.size() > 2) return "want: address [name]";
        ExtraFunction f;
        // addr stays 0 here, so at_entry must be tested first.
        if (w[0] == "entry") f.at_entry = true;
        else if (!parse_addr(w[0], f.addr)) return "bad address " + w[0];
        if (w.size() == 2) f.name = w[1];
        rows.push_back(f);
        return "";
    });
}
