// The agent's process entry.
#include "app/run.hpp"

#ifdef QV_TEST_CONTROL
#include "app/test_control.hpp"
#endif

int main(int argc, char** argv) {
#ifdef QV_TEST_CONTROL
    return qv::app::run(argc, argv, qv::app::start_test_control);
#else
    return qv::app::run(argc, argv);
#endif
}
