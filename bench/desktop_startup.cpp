// Start-up and memory of the desktop layer: time from process start to the popover page's
// first paint, then the PSS of this process and every process it started (WebKit's web and
// network processes, their sandbox helpers), with the popover alone and with three windows.
// Run it on a display, e.g. tests/fixtures/with-session-bus tests/fixtures/with-xvfb.
// Prints one JSON object.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/context/config.hpp"
#include "desktop/app.hpp"
#include "proc_stats.hpp"

namespace {

using qv::bench::comm;
using qv::bench::pss_kb;
using qv::bench::read_text;

double since_process_start_ms() { return qv::bench::boottime_now_ms() - qv::bench::process_start_ms(); }

// With QV_BENCH_SMAPS set, the largest mappings of a process by PSS go to standard error.
void dump_smaps(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::map<std::string, long> by_name;
    std::string current;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16) {
            std::istringstream f(line);
            std::string range, perms, off, dev, inode, name;
            f >> range >> perms >> off >> dev >> inode;
            std::getline(f, name);
            current = name.empty() ? "[anon]" : name;
        } else if (line.rfind("Pss:", 0) == 0) {
            by_name[current] += std::stol(line.substr(4));
        }
    }
    std::vector<std::pair<long, std::string>> top;
    for (auto& [n, kb] : by_name) top.emplace_back(kb, n);
    std::sort(top.rbegin(), top.rend());
    std::fprintf(stderr, "--- %s (%d)\n", comm(pid).c_str(), pid);
    for (std::size_t i = 0; i < top.size() && i < 12; ++i) {
        std::fprintf(stderr, "%8ld kB %s\n", top[i].first, top[i].second.c_str());
    }
}

// PSS of this process and all its descendants, in MB, with a per-process breakdown.
nlohmann::json memory() {
    const auto family = qv::bench::family_of(getpid());
    long total = 0;
    nlohmann::json each = nlohmann::json::array();
    for (int pid : family) {
        const long kb = pss_kb(pid);
        if (std::getenv("QV_BENCH_SMAPS")) dump_smaps(pid);
        total += kb;
        each.push_back({{"process", comm(pid)}, {"pss_mb", double(kb) / 1024}});
    }
    return {{"total_pss_mb", double(total) / 1024}, {"processes", each}};
}

}  // namespace

int main() {
    const double at_main = since_process_start_ms();
    auto ctx = qv::app::build_generated_context(qv::app::embedded_assets());
    auto made = qv::desktop::App::create(qv::app::desktop_config(ctx));
    if (!made) {
        std::fprintf(stderr, "Error: %s\n", made.error().c_str());
        return 1;
    }
    auto& app = **made;
    nlohmann::json report = {{"main_entered_ms", at_main},
                             {"placeholder_page", qv::app::embedded_assets_are_placeholder()}};
    const int status = app.run([&](qv::desktop::App& a) -> std::expected<void, std::string> {
        auto main = a.find_window("main");
        if (!main) return std::unexpected("no main window");
        (void)main->show();
        // First paint: the page has run its module script and two animation frames have passed.
        auto probe = std::make_shared<std::function<void()>>();
        *probe = [&a, &report, main, probe] {
            main->eval_async(
                "if (typeof window.__qv_dispatch__ !== 'function') return false;"
                "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                "return true;",
                [&a, &report, main, probe](std::expected<qv::desktop::Json, std::string> r) {
                    if (!r || *r != true) {
                        a.post_to_main_after(std::chrono::milliseconds(5), [probe] { (*probe)(); });
                        return;
                    }
                    report["first_paint_ms"] = since_process_start_ms();
                    // Let the helper processes settle before reading their memory.
                    a.post_to_main_after(std::chrono::milliseconds(2500), [&a, &report] {
                        report["popover_only"] = memory();
                        for (auto [label, url] : {std::pair{"today", "index.html?view=today"},
                                                  std::pair{"owner", "index.html?view=owner"}}) {
                            qv::desktop::WindowOptions o;
                            o.label = label;
                            o.url = url;
                            o.width = 1100;
                            o.height = 760;
                            (void)a.create_window(o);
                        }
                        a.post_to_main_after(std::chrono::milliseconds(3000), [&a, &report] {
                            report["three_windows"] = memory();
                            a.exit(0);
                        });
                    });
                });
        };
        (*probe)();
        return {};
    });
    std::printf("%s\n", report.dump(2).c_str());
    return status;
}
