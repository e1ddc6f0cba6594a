// The code epoch, apart from the rest of the service so that a test can put
// its own in place.
#include "vu_jit.h"
#include "vu_jit_service.h"

void vujit_code_changed()
{
    vujit_code_epoch.fetch_add(1, std::memory_order_relaxed);
}
