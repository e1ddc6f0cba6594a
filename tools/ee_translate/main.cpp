// ee_translate: writes the C translation of an EE executable's functions and
// its function table.
//
//   ee_translate ELF OUTDIR --table NAME [--prefix P] [--files N]
//                [--functions LIST] [--hooks LIST --release europe|japan] [--stand-in]
//
// Writes OUTDIR/NAME_00.c ... (N files of about the same number of EE
// instructions, 8000 at least, by default one for each 400 functions; unused
// ones stay empty so that the build knows the file names in advance),
// NAME_table.c with
// the EeFuncEntry rows, NAME_count and the executable's digests, and NAME.h
// declaring them. Files whose contents did not change are left alone.
// --functions adds starts and names; --hooks binds the release's column of
// the hook list. With --stand-in (one of our sample programs standing in for
// a release) a hook address that is no function start is left out with a
// note; for a real executable it is an error.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "budget.h"
#include "digest.h"
#include "discover.h"
#include "elf.h"
#include "emit.h"
#include "lists.h"
#include "program.h"

static const unsigned FUNCS_PER_FILE = 400;
static const uint64_t FILE_SHARE = 8000;  // EE instructions

static int usage()
{
    fprintf(stderr, "usage: ee_translate ELF OUTDIR --table NAME [--prefix P] [--files N] [--functions LIST] "
                    "[--hooks LIST --release europe|japan] [--stand-in]\n");
    return 2;
}

// Written under a temporary name and renamed over the old file, so that a
// write that fails part-way (a full disk) leaves the old file or none.
static bool write_if_changed(const std::string &path, const std::string &text)
{
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::stringstream old;
        old << in.rdbuf();
        if (old.str() == text) return true;
    }
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        fprintf(stderr, "ee_translate: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

static int fail(const std::string &what)
{
    fprintf(stderr, "ee_translate: %s\n", what.c_str());
    return 1;
}

int main(int argc, char **argv)
{
    std::string elf_path, out_dir, table, prefix, functions_path, hooks_path, release;
    unsigned files = 0;
    bool stand_in = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--table" && i + 1 < argc) table = argv[++i];
        else if (a == "--prefix" && i + 1 < argc) prefix = argv[++i];
        else if (a == "--files" && i + 1 < argc) files = (unsigned)strtoul(argv[++i], nullptr, 10);
        else if (a == "--functions" && i + 1 < argc) functions_path = argv[++i];
        else if (a == "--hooks" && i + 1 < argc) hooks_path = argv[++i];
        else if (a == "--release" && i + 1 < argc) release = argv[++i];
        else if (a == "--stand-in") stand_in = true;
        else if (!a.empty() && a[0] == '-') return usage();
        else if (elf_path.empty()) elf_path = a;
        else if (out_dir.empty()) out_dir = a;
        else return usage();
    }
    if (elf_path.empty() || out_dir.empty() || !is_c_name(table) || (!prefix.empty() && !is_c_name(prefix)) ||
        hooks_path.empty() != release.empty())
        return usage();

    ElfFile elf;
    std::string err;
    std::vector<ExtraFunction> extra;
    std::vector<HookRow> hooks;
    if (!elf_read(elf_path, elf, err) || (!functions_path.empty() && !function_list_read(functions_path, extra, err)) ||
        (!hooks_path.empty() && !hook_list_read(hooks_path, release, hooks, err)))
        return fail(err);
    Program prog;
    DiscoverStats ds;
    std::vector<std::string> skipped;
    if (!program_discover(elf, prefix, extra, prog, ds, err) ||
        !program_bind_hooks(prog, hooks, stand_in, skipped, err))
        return fail(elf_path + ": " + err);
    if (!skipped.empty()) {
        std::string names;
        for (const auto &n : skipped) names += (names.empty() ? "" : ", ") + n;
        printf("ee_translate: %s: stand-in without %zu hooked functions, left out: %s\n", table.c_str(), skipped.size(),
               names.c_str());
    }

    // 400 functions a file by default. The files take runs of functions of
    // about the same number of EE instructions: gcc's time and memory go with
    // a file's code, not with its count of functions, and the functions of a
    // game differ in size by thousands. A file holds FILE_SHARE instructions
    // at least, so that a small program needs no more compilers than it
    // keeps busy; the files past the code stay empty.
    if (!files) files = std::max<size_t>(1, (prog.funcs.size() + FUNCS_PER_FILE - 1) / FUNCS_PER_FILE);
    uint64_t total = 0;
    for (const Function &fn : prog.funcs) total += fn.size / 4;
    const uint64_t share = std::max<uint64_t>((total + files - 1) / files, FILE_SHARE);

    emit_call_summaries(prog);
    EmitStats stats;
    size_t next = 0;
    uint64_t done = 0;
    for (unsigned f = 0; f < files; f++) {
        std::string body;
        std::set<std::string> externs;
        // Up to this file's share, ending where a function brings it
        // nearest; the last file takes what is left.
        size_t first = next;
        while (next < prog.funcs.size()) {
            uint64_t n = prog.funcs[next].size / 4;
            if (f + 1 < files && next > first && done + n / 2 > share * (f + 1)) break;
            done += n;
            next++;
        }
        size_t last = next;
        for (size_t i = first; i < last; i++) {
            std::string fn;
            if (!emit_function(prog, prog.funcs[i], fn, externs, stats, err)) return fail(elf_path + ": " + err);
            body += budget_wrap(prog.funcs[i], fn);
        }
        std::string text;
        if (first < last) {
            text = emit_file_prologue();
            for (const auto &e : externs) text += "void " + e + "(EeCpu *ctx);\n";
            text += "\n" + body;
        } else {
            text = "/* Generated by ee_translate: no functions in this part. */\n";
        }
        char name[32];
        snprintf(name, sizeof name, "_%02u.c", f);
        if (!write_if_changed(out_dir + "/" + table + name, text)) return 1;
    }
    std::string table_text;
    TableDigests digests{fnv1a64(elf.data), sha1_hex(elf.data)};
    if (!emit_table(prog, table, digests, table_text, err)) return fail(elf_path + ": " + err);
    if (!write_if_changed(out_dir + "/" + table + "_table.c", table_text) ||
        !write_if_changed(out_dir + "/" + table + ".h", emit_table_header(table)))
        return 1;
    unsigned bound = 0;
    for (const auto &f : prog.funcs) bound += f.hook_kind != HookKind::None;
    printf("ee_translate: %s: %zu functions (entry %u, symbols %u, listed %u, called %u, jumped to %u, "
           "code pointers %u), %u secondary entry points, %u jump tables, %u hooks bound, %u discovery rounds, "
           "%u never return, %u begin after a call\n",
           table.c_str(), prog.funcs.size(), ds.from_entry, ds.from_symbols, ds.from_list, ds.from_calls, ds.from_jumps,
           ds.from_data, ds.secondary, ds.jump_tables, bound, ds.rounds, ds.noreturn, ds.split);
    printf("ee_translate: %s: %u instructions, %u unimplemented, %u calls by address\n", table.c_str(),
           stats.instructions, stats.unimplemented, stats.indirect_calls);
    return 0;
}
