#pragma once
// Whole-app tests only (the build option QV_TEST_CONTROL, never in a release): a 0600 Unix
// socket "test-control.sock" in the agent's runtime folder. One JSON request per line, one
// JSON answer per line:
//   {"op":"eval","window":"main","script":"return document.title"} -> {"ok":true,"value":...}
//   {"op":"invoke","cmd":"agent_status","args":{...}}              -> {"ok":...,"value"|"error"}
//   {"op":"events"}                                                -> {"ok":true,"value":[...]}
//   {"op":"capture_due"}  the running timer's next screenshot due now  -> {"ok":true,"value":null}
//   {"op":"window","window":"main"} -> {"ok":true,"value":{"exists","visible","x","y","width","height"}}
namespace qv::app {

class Shell;

void start_test_control(Shell& shell);

}  // namespace qv::app
