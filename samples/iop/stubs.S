# Import stubs of the kernel sample: each is the "jr ra; nop" pair that a test
# binds to a native function by its name.
        .set noreorder
        .text
        .macro stub name
        .globl \name
\name:  jr      $ra
        nop
        .endm

        stub CreateThread
        stub DeleteThread
        stub StartThread
        stub TerminateThread
        stub GetThreadId
        stub SleepThread
        stub WakeupThread
        stub iWakeupThread
        stub DelayThread
        stub USec2SysClock
        stub CreateSema
        stub DeleteSema
        stub SignalSema
        stub iSignalSema
        stub WaitSema
        stub PollSema
        stub WaitVblankEnd
        stub CpuSuspendIntr
        stub CpuResumeIntr
        stub SifBindRpc
        stub SifCallRpc
        stub SifRegisterRpc
        stub SifSetRpcQueue
        stub SifRpcLoop
        stub trace
        stub nest
