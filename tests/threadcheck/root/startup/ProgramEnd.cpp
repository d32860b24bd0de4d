// The quit's own threads start here (listed in the check's list).
#include "platform/WorkPools.hpp"

namespace morv {

void bound() { startQuitThread([] {}); }

} // namespace morv
