// The two lists the translator reads beside an executable: the hook list
// (one table for both releases) and a release's list of extra functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class HookKind : uint8_t { None, Replaced, Injected };

struct HookRow {
    std::string name;  // C name of the native hook
    HookKind kind = HookKind::None;
    uint32_t addr = 0;
    int line = 0;
};

// Hook list lines: "name kind europe japan", kind "replaced" or "injected",
// addresses in hexadecimal or "-" for a release without the hook; "#" starts
// a comment. Returns the rows that have an address for the release
// ("europe" or "japan"); false with err set on a malformed line.
bool hook_list_read(const std::string &path, const std::string &release, std::vector<HookRow> &rows, std::string &err);

struct ExtraFunction {
    uint32_t addr = 0;
    bool at_entry = false;  // the line named "entry" in place of an address
    std::string name;       // empty: keep the name discovery gives
};

// Function list lines: "address [name]", the address in hexadecimal or the
// word "entry" for the executable's entry point; "#" starts a comment.
bool function_list_read(const std::string &path, std::vector<ExtraFunction> &rows, std::string &err);

bool is_c_name(const std::string &s);
