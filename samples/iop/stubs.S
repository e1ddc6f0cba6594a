# Import stubs of the IOP samples: each is the "jr ra; nop" pair that a test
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

        stub sd_init
        stub sd_set_param
        stub sd_get_param
        stub sd_set_switch
        stub sd_get_switch
        stub sd_set_addr
        stub sd_get_addr
        stub sd_set_core_attr
        stub sd_get_core_attr
        stub sd_voice_trans
        stub sd_block_trans
        stub sd_voice_trans_status
        stub sd_block_trans_status
        stub sd_set_effect_attr
        stub sd_set_trans_handler
        stub sd_set_irq_handler
