// The hook list against the program and the releases' function lists, and
// the release addresses.
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "runtime/hook_harness.h"

namespace {

// The hook list as the translator reads it.
struct HookRow {
    std::string name;
    // Kept as the text of the file, so that "-" can be told from an address before parse turns it
    // into a number. The index is the release number that the rel loops below count through.
    std::string addr[2];  // europe, japan; "-" for none
    int line;
};

// Joins rel to the folder named by TOVASK_SOURCE_DIR, or to the working directory when the
// variable is unset.
std::string source_file(const char *rel)
{
    const char *top = getenv("TOVASK_SOURCE_DIR");
    return std::string(top ? top : ".") + "/" + rel;
}

// Blank and comment-only lines stay in the result as empty vectors, so index i is line i + 1 of
// the file. Callers have to check a line's size before they index its words.
std::vector<std::vector<std::string>> words_of(const std::string &path)
{
    std::ifstream in(path);
    // A file that does not open fails the calling test here, yet the function goes on and returns
    // an empty list. ASSERT_TRUE would not compile, since it needs a function returning void.
    EXPECT_TRUE(in) << path;
    std::vector<std::vector<std::string>> lines;
    std::string line;
    while (std::getline(in, line)) {
        // Without a "#", find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream ws(line);
        std::vector<std::string> w;
        for (std::string x; ws >> x;) w.push_back(x);
        lines.push_back(w);
    }
    return lines;
}

// Reads hexadecimal with or without 0x and stops at the first character that is no hex digit. Text
// without digits gives 0, so "-" becomes 0 rather than an error.
uint32_t parse(const std::string &s)
{
    return (uint32_t)strtoul(s.c_str(), nullptr, 16);
}

// The name list is expanded twice: here into a declaration of each hook, and in the test below
// into a map from its name to its function.
#define HOOK(n) extern "C" void n(EeCpu *);
#include "hook_names.inc"
#undef HOOK

TEST(HookList, EveryRowIsAFunctionStartOfItsReleaseAndNoAddressHoldsTwoHooks)
{
    // Every name is referenced here, so the link proves it defined.
    std::map<std::string, EeFunc> defined = {
#define HOOK(n) {#n, n},
#include "hook_names.inc"
#undef HOOK
    };
    std::vector<HookRow> rows;
    auto lines = words_of(source_file("port/hooks.txt"));
    for (size_t i = 0; i < lines.size(); i++) {
        auto &w = lines[i];
        if (w.empty()) continue;
        // Stops the test before w[1] to w[3] are read from a short row.
        ASSERT_EQ(w.size(), 4u) << "hooks.txt line " << i + 1;
        EXPECT_TRUE(w[1] == "replaced" || w[1] == "injected") << w[1];
        rows.push_back({w[0], {w[2], w[3]}, (int)i + 1});
    }
    // With few or no rows the loops below would pass without checking much, so a list that came
    // back empty or cut short has to fail here.
    ASSERT_GE(rows.size(), 23u);
    const char *lists[2] = {"port/functions_europe.txt", "port/functions_japan.txt"};
    for (int rel = 0; rel < 2; rel++) {
        // Both sides are compared as numbers, so leading zeros or letter case in the two files
        // make no difference.
        std::set<uint32_t> starts;
        // Rows starting with "entry" must be left out: parse would read the "e" as a hex digit,
        // stop at "n" and add 14 as a function start.
        for (auto &w : words_of(source_file(lists[rel])))
            if (!w.empty() && w[0] != "entry") starts.insert(parse(w[0]));
        // Made anew for each release, because one address may be used in both: free_hook is at
        // 0x100A20 in each.
        std::map<uint32_t, std::string> at;
        for (auto &r : rows) {
            // count comes first so that the operator[] after it cannot insert a null entry for an
            // unknown name.
            EXPECT_TRUE(defined.count(r.name) && defined[r.name]) << r.name;
            if (r.addr[rel] == "-") continue;
            uint32_t a = parse(r.addr[rel]);
            EXPECT_TRUE(starts.count(a)) << r.name << " at " << r.addr[rel] << " is not in " << lists[rel];
            // emplace leaves an existing entry alone, so on a clash "it" still names the hook that
            // came first and the message can give both.
            auto [it, fresh] = at.emplace(a, r.name);
            EXPECT_TRUE(fresh) << r.name << " and " << it->second << " at " << r.addr[rel];
        }
    }
}

TEST(HookList, TheJapaneseThinkFunctionKeepsItsTranslation)
{
    // Without this flag the test would pass if the training_ai_think row vanished from the list.
    bool found = false;
    for (auto &w : words_of(source_file("port/hooks.txt"))) {
        if (w.size() != 4) continue;
        // Checked before the name filter, so that no hook of any name may take this address in the
        // Japanese column. A "-" parses to 0 and passes.
        EXPECT_NE(parse(w[3]), 0x0031A150u) << w[0];
        if (w[0] != "training_ai_think") continue;
        found = true;
        EXPECT_EQ(w[1], "replaced");
        EXPECT_EQ(parse(w[2]), 0x00315310u);
        EXPECT_EQ(w[3], "-");
    }
    EXPECT_TRUE(found);
}

// Every slot of both releases, value by value: the hook tests read the same
// slots, so a wrong value here fails nothing else.
TEST(ReleaseAddrs, EverySlotHoldsItsReleasesValue)
{
// Dividing the byte offset by 4 gives the field's index among 32-bit words: a field at offset 8 is
// slot 2.
#define SLOT(name, eu, jp) {#name, offsetof(ReleaseAddrs, name) / 4, eu, jp}
    const struct {
        const char *name;
        size_t slot;
        uint32_t value[2];
    } slots[] = {
        SLOT(game_alloc, 0x100670, 0x100670),
        SLOT(game_sema_signal, 0x10F680, 0x10F680),
        SLOT(game_pad_manager, 0x138DE0, 0x138DE0),
        SLOT(game_task_end, 0x139AB0, 0x139AB0),
        SLOT(game_pad_pressed, 0x13E020, 0x13E200),
        SLOT(game_in_draw_list, 0x1419B0, 0x141B90),
        SLOT(game_resource_setup, 0x14EE30, 0x14F730),
        SLOT(game_random, 0x194460, 0x1953A0),
        SLOT(game_piece_update, 0x2A1E20, 0x2A4D70),
        SLOT(game_piece_setup, 0x30D620, 0x312520),
        SLOT(game_strip_index, 0x31EFD0, 0x323DA0),
        SLOT(game_strip_next, 0x31F0B0, 0x323E80),
        SLOT(game_ai_think, 0x3B4860, 0x3BABC0),
        SLOT(zenthra_code_begin, 0x1B9F00, 0x1BB200),
        SLOT(zenthra_code_end, 0x1C0400, 0x1C1AD0),
        SLOT(ra_zenthra_counter, 0x1BC2C4, 0x1BD65C),
        SLOT(ra_mode_menu_build, 0x17E710, 0x17F650),
        SLOT(ra_mode_menu_count, 0x17E720, 0x17F660),
        SLOT(ra_mode_menu_choice, 0x17E350, 0x17F290),
        SLOT(ra_csel_alloc, 0x17B1D0, 0x17C0C0),
        SLOT(ra_csel_array, 0x17B1F8, 0x17C0E8),
        SLOT(ra_csel_hide, 0x177318, 0x178178),
        SLOT(data_scene_flags, 0x5000A0, 0x506F20),
        SLOT(data_scene, 0x500204, 0x507084),
        SLOT(data_video_mode, 0x50022C, 0x5070AC),
        SLOT(data_movie_names, 0x4FFCD0, 0x506AD8),
        SLOT(data_glyph_codes, 0x418A40, 0x41F440),
        SLOT(data_glyph_codes2, 0x41A240, 0x420CC0),
        SLOT(data_unlock_flags, 0x539C30, 0x540AB0),
        SLOT(data_mc_request, 0x50BDC0, 0x512C40),
        SLOT(data_mc_sema, 0x51E184, 0x525004),
        SLOT(data_vu1_code, 0x3C6F80, 0x3CD700),
        SLOT(data_spare, 0x4DD500, 0x4E3F30),
        SLOT(ai_object_type, 0x4DE0D0, 0x4E4B00),
        SLOT(ai_block_offset, 0x000158, 0x000160),
        SLOT(ai_clear_offset, 0x000164, 0x00016C),
    };
#undef SLOT
    // Together with the slot check in the loop, this proves the table covers the whole struct in
    // order. A field added to ReleaseAddrs without a row here makes the sizes differ.
    ASSERT_EQ(std::size(slots) * 4, sizeof(ReleaseAddrs));
    for (size_t i = 0; i < std::size(slots); i++) {
        EXPECT_EQ(slots[i].slot, i) << slots[i].name;
        for (int rel = 0; rel < 2; rel++) {
            // Views one release's addresses as an array of words, so that a slot number can index
            // it.
            const uint32_t *row = reinterpret_cast<const uint32_t *>(&release_addrs_table[rel]);
            EXPECT_EQ(row[slots[i].slot], slots[i].value[rel]) << std::hex << slots[i].name << " release " << rel;
        }
    }
}

// Every game hook bound where the releases have it, and no other game hook;
// 0 for a release without the hook. The disc library's rows are its own.
TEST(HookList, GameHooksAreBoundAtTheirAddressesInBothReleases)
{
    const struct {
        const char *name, *kind;
        uint32_t addr[2];
    } want[] = {
        {"zenthra_counter_choice", "replaced", 0x315070, 0x319EB0},
        {"zenthra_mash_hook", "injected", 0x2FF9D0, 0x304890},
        {"zenthra_mash_hook", "injected", 0x2FF8A0, 0x304760},
        {"zenthra_mash_hook", "injected", 0x2FF960, 0x304820},
        {"zenthra_mash_hook", "injected", 0x2FF910, 0x3047D0},
        {"revival_hook", "injected", 0x2F2630, 0x2F74F0},
        {"training_fight_hook", "injected", 0x2F9140, 0x2FDEF0},
        {"training_damage_hook", "injected", 0x31E5F0, 0x323370},
        {"training_ai_input_hook", "injected", 0x2FF490, 0x304350},
        {"training_ai_think", "replaced", 0x315310, 0},
        {"mode_menu_add_training", "injected", 0x224180, 0x225FC0},
        {"mode_menu_count_hook", "injected", 0x13BA20, 0x13BA20},
        {"mode_menu_choice_hook", "injected", 0x13DC10, 0x13DDF0},
        {"csel_alloc_size_hook", "injected", 0x100530, 0x100530},
        {"csel_array_count_hook", "injected", 0x102580, 0x102580},
        {"csel_init_new_pieces", "injected", 0x179D80, 0x17AC70},
        {"csel_layout_hook", "injected", 0x179BF0, 0x17AAE0},
        {"csel_layout_replacement", "replaced", 0x1798C0, 0x17A7B0},
        {"csel_show_hook", "injected", 0x17A1E0, 0x17B0D0},
        {"csel_hide_hook", "injected", 0x1419B0, 0x141B90},
        {"csel_visibility_hook", "injected", 0x17A030, 0x17AF20},
        {"scene_timer_lines", "replaced", 0x2A78D0, 0x2AA820},
        {"video_50hz_setting", "replaced", 0x2BFA80, 0x2C2AE0},
        {"scene_30fps_setting", "replaced", 0x138B20, 0x138B20},
        {"free_hook", "injected", 0x100A20, 0x100A20},
        {"widescreen_scale_hook", "injected", 0x2A0E50, 0x2A3DA0},
        {"game_write_hook", "replaced", 0x110C28, 0x110C28},
        {"cri_printf_hook", "replaced", 0x24E8D0, 0x251820},
        {"mc_get_info", "replaced", 0x132320, 0x132320},
        {"mc_nop_a", "replaced", 0x1326B0, 0x1326B0},
        {"mc_nop_b", "replaced", 0x132FA8, 0x132FA8},
        {"mc_lookup", "replaced", 0x133320, 0x133320},
        {"mc_read", "replaced", 0x1337D8, 0x1337D8},
        {"mc_create", "replaced", 0x134230, 0x134230},
        {"mc_write", "replaced", 0x1347F0, 0x1347F0},
        {"mc_delete", "replaced", 0x134D10, 0x134D10},
        {"mc_chdir", "replaced", 0x134F80, 0x134F80},
        {"mc_list_dir", "replaced", 0x135108, 0x135108},
        {"mc_nop_c", "replaced", 0x135578, 0x135578},
        {"mc_rename", "replaced", 0x135690, 0x135690},
        {"mc_request_kick", "replaced", 0x1374F0, 0x1374F0},
        {"font_blit_hook", "injected", 0x155E40, 0x156990},
        {"movie_task_hook", "replaced", 0x2C3740, 0x2C6780},
    };
    using Row = std::tuple<std::string, std::string, uint32_t, uint32_t>;
    // Multisets of whole rows, so a row written twice in hooks.txt shows up as a count of 2
    // against 1. The four zenthra_mash_hook rows differ in their addresses and count separately.
    std::multiset<Row> expected, bound;
    for (auto &w : want) expected.emplace(w.name, w.kind, w.addr[0], w.addr[1]);
    for (auto &w : words_of(source_file("port/hooks.txt"))) {
        // rfind with position 0 matches only at the start of the name, which makes it a prefix
        // test.
        if (w.size() != 4 || w[0].rfind("disc_", 0) == 0) continue;
        bound.emplace(w[0], w[1], w[2] == "-" ? 0 : parse(w[2]), w[3] == "-" ? 0 : parse(w[3]));
    }
    // Finds wanted rows that are missing or repeated in the file. A hook bound at a different
    // address fails here as missing and again in the next loop as unlisted.
    for (auto &r : expected)
        EXPECT_EQ(bound.count(r), expected.count(r))
            << std::get<0>(r) << " " << std::get<1>(r) << std::hex << " " << std::get<2>(r) << " " << std::get<3>(r);
    // The opposite direction is needed for rows that the wanted list does not have at all, which
    // the loop above never looks up.
    for (auto &r : bound)
        EXPECT_EQ(expected.count(r), bound.count(r))
            << "not a game hook binding: " << std::get<0>(r) << std::hex << " " << std::get<2>(r) << " " << std::get<3>(r);
}

}  // namespace
