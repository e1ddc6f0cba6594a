// The installer tests without a window: network replies and event loops need
// the application object.
#include "setup_fixture.h"

#include <QCoreApplication>

namespace {

[[maybe_unused]] ::testing::Environment *const core_application =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment<QCoreApplication>);

}  // namespace
