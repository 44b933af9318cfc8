#include "base/transfers.hpp"

#include <atomic>

namespace qv {

namespace {
std::atomic<bool> g_stopped{false};
}

void stop_all_transfers() { g_stopped.store(true); }
bool transfers_stopped() { return g_stopped.load(); }

}  // namespace qv
