#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "store/schema.hpp"
#include "store/sqlite.hpp"

namespace qv::test {

// A fresh folder under the system temp folder, removed with everything in it afterwards.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qv-store-XXXXXX").string();
        char* made = ::mkdtemp(tmpl.data());
        if (!made) throw std::runtime_error("mkdtemp failed");
        path_ = made;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline Database memory_db() {
    auto db = open_memory_database();
    if (!db) throw std::runtime_error(db.error().diagnostic());
    return std::move(*db);
}

inline void exec_ok(Database& db, const std::string& sql) {
    auto r = db.exec(sql.c_str());
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().diagnostic();
}

inline std::int64_t scalar(Database& db, const std::string& sql) {
    auto st = db.prepare(sql);
    if (!st) throw std::runtime_error(st.error().diagnostic());
    auto has = st->step();
    if (!has || !*has) throw std::runtime_error("no row: " + sql);
    return *st->int64(0);
}

}  // namespace qv::test
