#pragma once
// One switch for the whole process that ends every HTTP transfer: set once the agent has
// decided to end, so nothing in flight or still queued holds the ending up. It is never
// cleared; a transfer that it stops is a failure, never a reply.
namespace qv {

void stop_all_transfers();
bool transfers_stopped();

}  // namespace qv
