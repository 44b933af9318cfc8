// A small program for the single-instance tests: the first start stays up and writes every
// later start's arguments and working directory (one JSON line each) to $QV_INSTANCE_LOG; a
// later start with "--stop" ends it, one with "--restart" restarts it, one with
// "--stop-then-restart" asks for both in that order (a failed restart is logged too), one with
// "--restart-noted=TEXT" restarts it handing on TEXT. The ready file holds the pid, the path
// the process was started by and the note it was handed (an empty line when none).
#include <cstdio>
#include <fstream>

#include <unistd.h>

#include "desktop/app.hpp"
#include "desktop/single_instance.hpp"

int main(int argc, char** argv) {
    qv::desktop::AppConfig cfg;
    cfg.identifier = "app.kestravon.agent.instancetest";
    cfg.product_name = "Instance test";
    const char* log = std::getenv("QV_INSTANCE_LOG");
    std::expected<std::unique_ptr<qv::desktop::App>, std::string> app = std::unexpected("not built yet");
    // The guard comes first: a later start hands over without touching the display.
    auto role = qv::desktop::claim_single_instance(cfg.identifier, argc, argv, [&](qv::desktop::SecondStart s) {
        std::ofstream(log, std::ios::app) << nlohmann::json{{"args", s.args}, {"cwd", s.cwd}}.dump() << "\n";
        for (const auto& a : s.args) {
            if (a == "--stop" || a == "--stop-then-restart") (*app)->exit(0);
            if (a == "--stop-then-restart") {
                if (auto r = (*app)->restart(); !r) {
                    std::ofstream(log, std::ios::app) << nlohmann::json{{"restart_failed", r.error()}}.dump() << "\n";
                }
            }
            if (a.starts_with("--restart-noted=")) {
                if (auto r = (*app)->restart(a.substr(16)); !r) {
                    std::ofstream(log, std::ios::app) << nlohmann::json{{"restart_failed", r.error()}}.dump() << "\n";
                }
            }
            if (a == "--restart") {
                if (auto r = (*app)->restart(); !r) {
                    std::ofstream(log, std::ios::app) << nlohmann::json{{"restart_failed", r.error()}}.dump() << "\n";
                }
            }
        }
    });
    if (!role) {
        std::fprintf(stderr, "Error: %s\n", role.error().c_str());
        return 1;
    }
    if (*role == qv::desktop::InstanceRole::handed_off) return 0;
    app = qv::desktop::App::create(cfg);
    if (!app) {
        std::fprintf(stderr, "Error: %s\n", app.error().c_str());
        return 1;
    }
    std::ofstream(std::string(log) + ".ready") << getpid() << "\n"
                                               << argv[0] << "\n"
                                               << qv::desktop::restart_note().value_or("") << "\n";
    return (*app)->run();
}
