// Shared slow paths. The accesses within the same loops that write back
// the same registers share one slow path, whatever their width: the site
// leaves its address (and value) and its number, the shared path writes
// back, makes the call that the number's range picks and goes back through
// a selection. A site stays a placeholder until the function is done;
// alone in its group, it keeps its own slow path.
//
// find_loops, the last pass, takes the flow and decides which steps keep
// their own slow paths (in_loop) and which loops each step lies in
// (region). While the code is written, shareable turns each other access
// into a placeholder (@M<n>@) of a group keyed by the region and the
// write-back in force (emit_locals.cpp's sync_set); share_slow_paths,
// after the function's code, writes the groups' paths and each site in its
// final form.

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

// The slow calls of the accesses that share a path, by the helper the
// access names; a load's value comes back in ee_sr, a store's goes in ee_sv.
struct SlowKind {
    const char *helper, *slow, *load_back, *store_value;
};
static const SlowKind slow_kinds[] = {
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

std::string FuncEmitter::shareable(const std::string &t, size_t step)
{
    if (keeps_local || step >= region.size()) return t;
    size_t at = t.find("LOAD(v, ");
    bool loads = at != std::string::npos;
    if (!loads) at = t.find("STORE(ee_store");
    if (at == std::string::npos || (at && (isalnum((unsigned char)t[at - 1]) || t[at - 1] == '_'))) return t;
    size_t end = 0;
    std::vector<std::string> args = call_args(t, t.find('(', at), end);
    if (args.size() != 3) return t;
    const std::string &helper = loads ? args[1] : args[0];
    int kind = -1;
    for (size_t x = 0; x < std::size(slow_kinds); x++)
        if (helper == slow_kinds[x].helper && !slow_kinds[x].load_back == !loads) kind = (int)x;
    if (kind < 0) return t;
    const SlowKind &k = slow_kinds[kind];
    auto [it, fresh] = slow_keys.try_emplace({region[step], current_spill}, (int)slow_groups.size());
    if (fresh) slow_groups.push_back({current_sync, current_sext});
    // The site's number comes once the function is done (share_slow_paths);
    // the shared form is kept as what comes before it and after.
    SlowSite s{kind, it->second, ptr_form(t.substr(at, end - at)), "", ""};
    const char *form = copy_form ? "MEM_PTR" : "MEM_COLD";
    std::string fast = copy_form ? helper + "_ram(p_" : helper + "(ctx, a_";
    if (loads) {
        s.head = fmt("%s(%s, v = %s), ee_sa = a_; ", form, args[2].c_str(), fast.c_str());
        s.tail = fmt(" v = %s)", k.load_back);
    } else {
        s.head = fmt("%s(%s, %s, %s), ee_sv = %s; ee_sa = a_; ", form, args[1].c_str(), fast.c_str(),
                     args[2].c_str(), fmt(k.store_value, args[2].c_str()).c_str());
        s.tail = ";)";
    }
    slow_sites.push_back(s);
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
    std::vector<std::pair<size_t, size_t>> spans;  // every loop's steps, first and last
    auto back = [&](size_t from, uint32_t to) {
        if (!inside(to) || to > ins[from].addr) return;
        size_t h = (to - start) / 4, last = std::min(from + 1, n);
        spans.push_back({h, last});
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
    // Steps within the same loops share a region: a shared path reached
    // from two loops, or from in and out of one, would enter a loop past
    // its head, and gcc would lose the loop (and place the registers of the
    // whole function worse). One loop to a head, as gcc finds it, up to the
    // last of its back edges.
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<size_t, size_t>> loops;
    for (const auto &sp : spans)
        if (loops.empty() || loops.back().first != sp.first) loops.push_back(sp);
        else loops.back().second = std::max(loops.back().second, sp.second);
    spans = loops;
    std::map<std::vector<size_t>, int> ids;
    region.assign(n + 1, 0);
    for (size_t i = 0; i <= n; i++) {
        std::vector<size_t> in;
        for (size_t k = 0; k < spans.size() && spans[k].first <= i; k++)
            if (spans[k].second >= i) in.push_back(k);
        region[i] = ids.try_emplace(in, (int)ids.size()).first->second;
    }
}

// The shared slow paths after the function's code, and every site in its
// final form. A group's sites are numbered by kind, so that a range of
// numbers picks each call.
void FuncEmitter::share_slow_paths(size_t fn_at)
{
    std::vector<int> sites(slow_groups.size(), 0), number(slow_sites.size(), -1);
    for (const SlowSite &s : slow_sites) sites[(size_t)s.group]++;
    for (size_t g = 0; g < slow_groups.size(); g++) {
        if (sites[g] < 2) continue;
        slow_shared = true;
        std::string calls, back;
        int next = 0;
        for (int k = 0; k < (int)std::size(slow_kinds); k++) {
            int first = next;
            for (size_t s = 0; s < slow_sites.size(); s++)
                if (slow_sites[s].kind == k && slow_sites[s].group == (int)g) {
                    back += fmt(" case %d: goto R_%zu;", next, s);
                    number[s] = next++;
                }
            if (next > first) calls += fmt(" case %d ... %d: %s; break;", first, next - 1, slow_kinds[k].slow);
        }
        sync_set(slow_groups[g].sync, slow_groups[g].sext);
        o += fmt("S_%zu: __attribute__((cold));\n    EE_SYNC_OUT(); EE_OPAQUE(ee_si);\n    switch (ee_si) {", g) + calls +
             " default: __builtin_unreachable();\n    }\n    EE_OPAQUE(ee_si);\n    switch (ee_si) {" + back +
             " default: __builtin_unreachable();\n    }\n";
    }
    for (size_t at = o.find("@M", fn_at); at != std::string::npos; at = o.find("@M", at)) {
        size_t close = o.find('@', at + 2);
        size_t i = (size_t)atoi(o.c_str() + at + 2);
        const SlowSite &s = slow_sites[i];
        std::string form =
            number[i] < 0 ? s.own : s.head + fmt("ee_si = %d; goto S_%d; R_%zu:", number[i], s.group, i) + s.tail;
        o.replace(at, close + 1 - at, form);
        at += form.size();
    }
}

}  // namespace emit
