// For test programs whose IOP threads (the "iop-clock" thread, a module
// thread that never ends) run until the process ends: it ends without
// destroying the IOP's lock and condition variable under them.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    fflush(stdout);
    fflush(stderr);
    _exit(result);
}
