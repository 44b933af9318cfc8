#pragma once
// One agent per user session: the first process owns the identifier on the session bus; a
// later start hands its arguments and working directory to it and ends.

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace qv::desktop {

class App;

struct SecondStart {
    std::vector<std::string> args;  // first element the program path
    std::string cwd;
};

enum class InstanceRole { primary, handed_off };

// Registers the identifier on the session bus. handed_off: another process holds it and has
// received this process's arguments and working directory; the caller cleans up and exits
// with status 0. Without a session bus every process is primary. on_second runs on the main
// loop of the primary for every later start. Needs no display, so a later start hands over
// before any window work; call it once per process.
std::expected<InstanceRole, std::string> claim_single_instance(const std::string& identifier, int argc, char** argv,
                                                               std::function<void(SecondStart)> on_second);

// Gives the name up, so that a later start becomes the primary itself (and waits for whatever
// this process still holds) instead of handing its arguments to a process that is ending.
void release_single_instance();

// The same with the app's identifier.
std::expected<InstanceRole, std::string> claim_single_instance(App& app, int argc, char** argv,
                                                               std::function<void(SecondStart)> on_second);

}  // namespace qv::desktop
