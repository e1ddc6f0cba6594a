// Minimal definitions of the IOP's operations until their owners land. Each
// goes when its owner does; all are weak.
#include "iop/iop_link.h"

// IOP module loader: nothing can be loaded yet.
__attribute__((weak)) int iop_load_module(const char *)
{
    return -1;
}
