// The game program's command line: the input is the words after the program
// name, separated by NUL bytes or newlines.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/log.h"
#include "runtime/options.h"
#include "runtime/program.h"

namespace {

bool inside(const char *p, const std::vector<char *> &words)
{
    for (char *w : words)
        if (p == w) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<char *> words{const_cast<char *>("tovask")};
    text.push_back('\0');
    for (size_t i = 0, start = 0; i < text.size(); i++) {
        if (text[i] != '\n' && text[i] != '\0') continue;
        text[i] = '\0';
        if (words.size() < 256) words.push_back(&text[start]);
        start = i + 1;
    }
    words.push_back(nullptr);
    StartOptions o;
    static const char image_default[] = "disc/game.iso";
    options_parse((int)words.size() - 1, words.data(), image_default, &o);
    // Every path is one of the words (or the default), every count in range.
    if (o.image_path != image_default && !inside(o.image_path, words)) __builtin_trap();
    if (o.exe_path && !inside(o.exe_path, words)) __builtin_trap();
    if (o.gen_vu_dir && !inside(o.gen_vu_dir, words)) __builtin_trap();
    if (o.replay_file && !inside(o.replay_file, words)) __builtin_trap();
    if (o.shot_count < 0 || o.shot_count > 64) __builtin_trap();
    log_level = 0;
    trace_on = 0;
    return 0;
}
