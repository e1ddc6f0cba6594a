#include "budget.h"

const char *budget_options(unsigned instructions)
{
    // One region for the register allocator: IRA's regions of the loops
    // of a function of thousands of instructions take most of a compiler's
    // memory, and on such functions the code runs as fast without them.
    // -O1 would halve their compile time, but the program then ran a tenth
    // slower; the rest of -O2 pays for itself.
    return instructions >= BUDGET_LARGE_FUNCTION ? "ira-region=one" : nullptr;
}

std::string budget_wrap(const Function &fn, const std::string &text)
{
    const char *opt = budget_options(fn.size / 4);
    if (!opt) return text;
    // Around this function only; the next one gets the build's options again.
    return std::string("#pragma GCC push_options\n#pragma GCC optimize(\"") + opt + "\")\n" + text +
           "#pragma GCC pop_options\n";
}
