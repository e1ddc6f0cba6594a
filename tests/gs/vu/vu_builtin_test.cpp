// The optional built-in table: a generated C table linked into the program
// overrides the service's weak declarations (the other test programs, built
// without one, see no rows).
#include <gtest/gtest.h>

#include "gs/vu/vu_jit_service.h"

TEST(VuBuiltin, TableLinkedInIsSearchedByKey)
{
    ASSERT_EQ(vu_builtin_rows(), 3);
    const u64 keys[] = {0x10, 0x8000000000000000ull, 0xFFFFFFFFFFFFFFF0ull};
    for (int k = 0; k < 3; k++) {
        VuProgFn f = vu_builtin_find(keys[k]);
        ASSERT_NE(f, nullptr) << k;
        Vu v{};
        f(&v);
        EXPECT_EQ(v.vi[1], k + 1);
    }
    for (u64 missing : {0ull, 0x11ull, 0xFFFFFFFFFFFFFFFFull}) EXPECT_EQ(vu_builtin_find(missing), nullptr);
}
