// Build-time tool: writes the facts that the UI's tests must share with the program (its
// identifier, name, version and the content policy its pages are served with) as one JSON
// file, so those tests never keep a copy of their own. Usage: qv_app_facts OUTPUT.json
#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/context/config.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.json\n", argv[0]);
        return 2;
    }
    const nlohmann::ordered_json facts = {
        {"identifier", std::string(qv::app::app_identifier)},
        {"productName", std::string(qv::app::product_name)},
        {"version", std::string(qv::app::app_version)},
        {"contentSecurityPolicy", qv::app::content_security_policy()},
    };
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << facts.dump(2) << "\n";
    return out.good() ? 0 : 1;
}
