#include "budget.h"

const char *budget_options(unsigned instructions)
{
    // -O1 keeps the inline helpers, value numbering and dead store removal
    // that the translated form leans on, without PRE, GCSE and the second
    // scheduling pass; on functions of thousands of instructions it takes
    // less than half of -O2's time.
    return instructions >= BUDGET_LARGE_FUNCTION ? "O1" : nullptr;
}

std::string budget_wrap(const Function &fn, const std::string &text)
{
    const char *opt = budget_options(fn.size / 4);
    if (!opt) return text;
    // Around this function only; the next one gets the build's options again.
    return std::string("#pragma GCC push_options\n#pragma GCC optimize(\"") + opt + "\")\n" + text +
           "#pragma GCC pop_options\n";
}
