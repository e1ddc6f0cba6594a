// What every hook shares: the machine's calling conventions for hooks.
#pragma once

#include "runtime/hook_call.h"
