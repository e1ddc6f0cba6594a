// Shared slow paths. The accesses of one width that write back the same
// registers share one slow path: the site leaves its address (and value)
// and its number, the shared path writes back, makes the access and goes
// back through a selection. A site stays a placeholder until the function
// is done; alone in its group, it keeps its own slow path.
//
// find_loops, the last pass, takes the flow and decides which steps keep
// their own slow paths (in_loop). While the code is written, shareable
// turns each other access into a placeholder (@M<n>@) of a group keyed by
// the slow call and the write-back in force (emit_locals.cpp's sync_set);
// share_slow_paths, after the function's code, writes the groups' paths and
// each site in its final form.

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "func_emitter.h"

namespace emit {

// The arguments of the call whose parenthesis opens at from; end goes
// just past the closing one. Empty when it does not close.
static std::vector<std::string> call_args(const std::string &t, size_t from, size_t &end)
{
    std::vector<std::string> args;
    int depth = 0;
    size_t at = from + 1;
    for (size_t i = from; i < t.size(); i++) {
        if (t[i] == '(') depth++;
        else if (t[i] == ')' && --depth == 0) {
            args.push_back(t.substr(at, i - at));
            end = i + 1;
            return args;
        } else if (t[i] == ',' && depth == 1) {
            args.push_back(t.substr(at, i - at));
            at = i + 2;
        }
    }
    return {};
}

std::string FuncEmitter::shareable(const std::string &t)
{
    struct Kind {
        const char *helper, *slow, *load_back, *store_value;
    };
    static const Kind kinds[] = {
        {"ee_load8", "ee_sr = ee_load8_slow(ctx, ee_sa)", "(uint32_t)ee_sr", nullptr},
        {"ee_load16", "ee_sr = ee_load16_slow(ctx, ee_sa)", "(uint32_t)ee_sr", nullptr},
        {"ee_load32", "ee_sr = ee_load32_slow(ctx, ee_sa)", "(uint32_t)ee_sr", nullptr},
        {"ee_load32f", "ee_sr = ee_load32_slow(ctx, ee_sa)", "ee_ffrom((uint32_t)ee_sr)", nullptr},
        {"ee_load64", "ee_sr = ee_load64_slow(ctx, ee_sa)", "ee_sr", nullptr},
        {"ee_store8", "ee_store8_slow(ctx, ee_sa, (uint32_t)ee_sv)", nullptr, "%s"},
        {"ee_store16", "ee_store16_slow(ctx, ee_sa, (uint32_t)ee_sv)", nullptr, "%s"},
        {"ee_store32", "ee_store32_slow(ctx, ee_sa, (uint32_t)ee_sv)", nullptr, "%s"},
        {"ee_store32f", "ee_store32_slow(ctx, ee_sa, (uint32_t)ee_sv)", nullptr, "ee_fbits(%s)"},
        {"ee_store64", "ee_store64_slow(ctx, ee_sa, ee_sv)", nullptr, "%s"},
    };
    if (keeps_local) return t;
    size_t at = t.find("LOAD(v, ");
    bool loads = at != std::string::npos;
    if (!loads) at = t.find("STORE(ee_store");
    if (at == std::string::npos || (at && (isalnum((unsigned char)t[at - 1]) || t[at - 1] == '_'))) return t;
    size_t end = 0;
    std::vector<std::string> args = call_args(t, t.find('(', at), end);
    if (args.size() != 3) return t;
    const std::string &helper = loads ? args[1] : args[0];
    const Kind *k = nullptr;
    for (const Kind &x : kinds)
        if (helper == x.helper && !x.load_back == !loads) k = &x;
    if (!k) return t;
    auto [it, fresh] = slow_keys.try_emplace({k->slow, current_spill}, (int)slow_groups.size());
    if (fresh) slow_groups.push_back({k->slow, current_sync, current_sext});
    int g = it->second, n = slow_groups[g].sites++;
    std::string leave = fmt("ee_sa = a_; ee_si = %d; goto S_%d; R_%d_%d:", n, g, g, n);
    std::string shared = loads ? fmt("MEM_COLD(%s, v = %s(ctx, a_), %s v = %s)", args[2].c_str(), helper.c_str(),
                                     leave.c_str(), k->load_back)
                               : fmt("MEM_COLD(%s, %s(ctx, a_, %s), ee_sv = %s; %s;)", args[1].c_str(), helper.c_str(),
                                     args[2].c_str(), fmt(k->store_value, args[2].c_str()).c_str(), leave.c_str());
    if (copy_form)
        shared = loads ? fmt("MEM_PTR(%s, v = %s_ram(p_), %s v = %s)", args[2].c_str(), helper.c_str(), leave.c_str(),
                             k->load_back)
                       : fmt("MEM_PTR(%s, %s_ram(p_, %s), ee_sv = %s; %s;)", args[1].c_str(), helper.c_str(),
                             args[2].c_str(), fmt(k->store_value, args[2].c_str()).c_str(), leave.c_str());
    slow_sites.push_back({g, n, ptr_form(t.substr(at, end - at)), shared});
    return t.substr(0, at) + fmt("@M%zu@", slow_sites.size() - 1) + t.substr(end);
}

// In a run's tested copy (copy_form) an access finds its host pointer
// out of line: LOAD and STORE of the widths with a RAM form become
// LOAD_PTR and STORE_PTR.
std::string FuncEmitter::ptr_form(const std::string &t) const
{
    if (!copy_form) return t;
    for (const char *m : {"LOAD(v, ee_", "STORE(ee_"}) {
        size_t at = t.find(m);
        if (at == std::string::npos || (at && (isalnum((unsigned char)t[at - 1]) || t[at - 1] == '_'))) continue;
        size_t open = t.find('(', at), name = open + (m[0] == 'L' ? 4 : 1);
        size_t stop = t.find(',', name);
        if (stop == std::string::npos) continue;
        std::string helper = t.substr(name, stop - name);
        static const char *const with_ram[] = {"ee_load8",  "ee_load16",  "ee_load32",  "ee_load32f",  "ee_load64",
                                               "ee_store8", "ee_store16", "ee_store32", "ee_store32f", "ee_store64"};
        for (const char *h : with_ram)
            if (helper == h) return t.substr(0, open) + "_PTR" + t.substr(open);
    }
    return t;
}

// The steps of loops that make no call: some back edge inside the
// function spans them and no call lies between. Their slow paths are not
// shared: the values that several sites bring to one path would make gcc
// place the loop's registers worse, and such loops are the hot ones.
void FuncEmitter::find_loops()
{
    size_t n = fn.size / 4;
    in_loop.assign(n + 1, 0);
    std::vector<size_t> calls_before(n + 2, 0);  // steps with a call, below each index
    for (size_t i = 0; i <= n; i++) {
        Flow f = i < ins.size() ? r5900_flow(ins[i].op) : Flow::None;
        bool c = f == Flow::Call || f == Flow::CallLikely || f == Flow::CallReg ||
                 (f == Flow::None && i < n && plain_syncs(ins[i]));
        calls_before[i + 1] = calls_before[i] + c;
    }
    auto back = [&](size_t from, uint32_t to) {
        if (!inside(to) || to > ins[from].addr) return;
        size_t h = (to - start) / 4, last = std::min(from + 1, n);
        if (calls_before[last + 1] != calls_before[h]) return;
        for (size_t k = h; k <= last; k++) in_loop[k] = 1;
    };
    for (size_t i = 0; i < n; i++) {
        Flow f = r5900_flow(ins[i].op);
        if (f == Flow::Branch || f == Flow::BranchLikely || f == Flow::Jump) back(i, r5900_target(ins[i]));
        if (f == Flow::JumpReg)
            if (auto it = prog.jump_targets.find(ins[i].addr); it != prog.jump_targets.end())
                for (uint32_t x : it->second) back(i, x);
    }
}

// The shared slow paths after the function's code, and every site in its
// final form.
void FuncEmitter::share_slow_paths(size_t fn_at)
{
    for (size_t g = 0; g < slow_groups.size(); g++) {
        const SlowGroup &s = slow_groups[g];
        if (s.sites < 2) continue;
        sync_set(s.sync, s.sext);
        o += fmt("S_%zu: __attribute__((cold));\n    EE_SYNC_OUT(); %s; EE_OPAQUE(ee_si);\n    switch (ee_si) {", g,
                 s.slow.c_str());
        for (int n = 0; n < s.sites; n++) o += fmt(" case %d: goto R_%zu_%d;", n, g, n);
        o += " default: __builtin_unreachable();\n    }\n";
    }
    for (size_t at = o.find("@M", fn_at); at != std::string::npos; at = o.find("@M", at)) {
        size_t close = o.find('@', at + 2);
        const SlowSite &s = slow_sites[(size_t)atoi(o.c_str() + at + 2)];
        const std::string &form = slow_groups[s.group].sites < 2 ? s.own : s.shared;
        o.replace(at, close + 1 - at, form);
        at += form.size();
    }
}

}  // namespace emit
