#pragma once
// A shell without a display: a real store in a temporary folder and no desktop application,
// so the command table, its argument errors and the shell's own bodies run directly.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell.hpp"
#include "store/open.hpp"

namespace qv::test {

class ShellTest : public ::testing::Test {
protected:
    ShellTest() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qv-shell-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
        auto db = open_database_file(dir_ / "data");
        if (!db) throw std::runtime_error("the test database did not open");
        core = std::make_shared<EngineCore>(std::move(*db));
        shell = std::make_unique<app::Shell>(nullptr, dir_ / "data", dir_ / "log", core);
        shell->record_events(true);
    }
    ~ShellTest() override {
        shell.reset();
        core.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    CommandResult call(std::string_view name, const json::Value& args = json::Value::object()) {
        return shell->commands.run(name, args);
    }

    std::vector<std::string> log_lines() {
        std::ifstream in(dir_ / "log" / "agent.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
        return lines;
    }

    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (const auto& e : shell->events_seen()) out.push_back(e.target + " " + e.event);
        return out;
    }

    std::filesystem::path dir_;
    std::shared_ptr<EngineCore> core;
    std::unique_ptr<app::Shell> shell;
};

}  // namespace qv::test
