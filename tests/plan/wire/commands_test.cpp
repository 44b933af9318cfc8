#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "plan/wire/exchange_commands.hpp"
#include "store/open.hpp"
#include "store/routines.hpp"

namespace qv::wire {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "qv-wire-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string slurp(const fs::path& p) {
    std::string s(fs::file_size(p), '\0');
    std::ifstream(p, std::ios::binary).read(s.data(), static_cast<std::streamsize>(s.size()));
    return s;
}

void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// The native dialogs are the desktop's; this one answers what the test scripted.
struct ScriptedDialogs : RoutineFileDialogs {
    std::expected<std::optional<ChosenFile>, DialogStopped> answer = std::optional<ChosenFile>{};
    std::string window;
    std::string default_name;
    int calls = 0;
    std::expected<std::optional<ChosenFile>, DialogStopped> choose_save(std::string_view w,
                                                                        std::string_view name) override {
        ++calls;
        window = w;
        default_name = name;
        return answer;
    }
    std::expected<std::optional<ChosenFile>, DialogStopped> choose_open(std::string_view w) override {
        ++calls;
        window = w;
        return answer;
    }
    void choose(const fs::path& p) { answer = std::optional<ChosenFile>{ChosenFile{p}}; }
};

class ExchangeCommands : public ::testing::Test {
protected:
    TempDir dir;
    Guarded<Database> db{[&] {
        auto d = open_database_file(dir.path() / "data");
        EXPECT_TRUE(d);
        return std::move(*d);
    }()};
    ScriptedDialogs dialogs;
    ImportSlot imports;
    RoutineExchangeContext ctx{db, dialogs, imports};

    std::vector<RoutineWithExchange> stored() { return *list_routines_for_export(**db.lock()); }
};

const std::string kFile =
    R"({"format":"quenlor-routine","version":1,"tool":"x","routines":[)"
    R"({"id":"morning","name":"Morning","days":["mon","tue"],"blocks":[{"name":"Desk","category":"work","placement":"fixed","start":"09:00","end":"10:00","color":"blue"}]},)"
    R"({"id":"evening","name":"Evening","days":["wed"],"blocks":[{"name":"Walk","category":"rest","placement":"soft","start":"18:00","minutes":30}]}]})";

TEST_F(ExchangeCommands, ImportPreviewApplyAndReimport) {
    const auto path = dir.path() / "week.json";
    put(path, kFile);
    dialogs.choose(path);
    auto pick = pick_routine_import_command(ctx, json::Value::object(), "today");
    ASSERT_TRUE(pick) << pick.error();
    EXPECT_EQ(dialogs.window, "today");
    EXPECT_EQ((*pick)["status"], "preview");
    EXPECT_EQ((*pick)["fileName"], "week.json");
    const std::string token = (*pick)["token"];
    auto& routines = (*pick)["routines"];
    ASSERT_EQ(routines.size(), 2u);
    EXPECT_EQ(json::write(routines[1]["notes"]),
              R"([{"code":"restAsPersonal","block":"Walk"},{"code":"softAsFixed","block":"Walk"}])");
    EXPECT_EQ(routines[0]["days"], 3);
    EXPECT_TRUE(routines[0]["replaces"].is_null());
    EXPECT_EQ(routines[0]["blocks"][0]["kind"], "work");
    EXPECT_TRUE(stored().empty());  // nothing is stored before the user applies

    json::Value args = json::Value::object();
    args["token"] = token;
    auto applied = apply_routine_import_command(ctx, args);
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(*applied, 2);
    EXPECT_EQ(apply_routine_import_command(ctx, args).error(), "this import is no longer open. Choose the file again.");
    ASSERT_EQ(stored().size(), 2u);

    // Export, then import the exported file: both routines are recognised as the stored ones.
    const auto out = dir.path() / "out.json";
    dialogs.choose(out);
    auto exported = export_routines_command(ctx, json::Value::object(), "today");
    ASSERT_TRUE(exported) << exported.error();
    EXPECT_EQ(json::write(*exported), R"({"status":"exported","count":2,"fileName":"out.json"})");
    EXPECT_EQ(dialogs.default_name, "routines.quenlor-routine.json");
    const std::string text = slurp(out);
    EXPECT_NE(text.find(R"("id": "morning")"), std::string::npos);
    EXPECT_NE(text.find(R"("category": "rest")"), std::string::npos);
    EXPECT_NE(text.find(R"("color": "blue")"), std::string::npos);
    EXPECT_NE(text.find(R"("tool": "x")"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path() / ".out.json.tmp"));

    auto again = pick_routine_import_command(ctx, json::Value::object(), "today");
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["routines"][0]["replaces"], "Evening");  // name order
    EXPECT_EQ((*again)["routines"][1]["replaces"], "Morning");
    args["token"] = (*again)["token"];
    ASSERT_TRUE(apply_routine_import_command(ctx, args));
    EXPECT_EQ(stored().size(), 2u);
    dialogs.choose(out);
    ASSERT_TRUE(export_routines_command(ctx, json::Value::object(), "today"));
    EXPECT_EQ(slurp(out), text);
}

// A file member nested as deep as the reader allows sits one level deeper in the stored
// exchange record; the routines imported with it still export.
TEST_F(ExchangeCommands, KeptMembersAsDeepAsTheReaderAllowsStillExport) {
    const std::string deep = std::string(63, '[') + std::string(63, ']');
    const auto path = dir.path() / "deep.json";
    put(path, R"({"format":"quenlor-routine","version":1,"deep":)" + deep +
                  R"(,"routines":[{"id":"r","name":"R","days":[],"blocks":[]}]})");
    dialogs.choose(path);
    auto pick = pick_routine_import_command(ctx, json::Value::object(), "today");
    ASSERT_TRUE(pick) << pick.error();
    ASSERT_EQ((*pick)["status"], "preview") << json::write(*pick);
    json::Value args = json::Value::object();
    args["token"] = (*pick)["token"];
    ASSERT_TRUE(apply_routine_import_command(ctx, args));

    const auto out = dir.path() / "out.json";
    dialogs.choose(out);
    auto exported = export_routines_command(ctx, json::Value::object(), "today");
    ASSERT_TRUE(exported) << exported.error();
    EXPECT_NE(slurp(out).find(R"("deep": [)"), std::string::npos);
}

TEST_F(ExchangeCommands, TokensCancelAndRefusedFiles) {
    const auto path = dir.path() / "week.json";
    put(path, kFile);
    dialogs.choose(path);
    auto first = pick_routine_import_command(ctx, json::Value::object(), "today");
    ASSERT_TRUE(first);
    json::Value wrong = json::Value::object();
    wrong["token"] = Uuid::random_v4().to_string();
    EXPECT_EQ(apply_routine_import_command(ctx, wrong).error(),
              "this import is no longer open. Choose the file again.");
    json::Value right = json::Value::object();
    right["token"] = (*first)["token"];
    EXPECT_EQ(apply_routine_import_command(ctx, right).error(),
              "this import is no longer open. Choose the file again.");
    json::Value bad = json::Value::object();
    bad["token"] = "nope";
    EXPECT_TRUE(apply_routine_import_command(ctx, bad).error().starts_with(
        "invalid args `token` for command `apply_routine_import`"));

    // Opening the dialog ends a pending import even when the user cancels.
    auto second = pick_routine_import_command(ctx, json::Value::object(), "today");
    ASSERT_TRUE(second);
    dialogs.answer = std::optional<ChosenFile>{};
    EXPECT_EQ(json::write(*pick_routine_import_command(ctx, json::Value::object(), "today")),
              R"({"status":"cancelled"})");
    right["token"] = (*second)["token"];
    EXPECT_FALSE(apply_routine_import_command(ctx, right));

    dialogs.answer = std::optional<ChosenFile>{ChosenFile{std::nullopt}};
    EXPECT_EQ(pick_routine_import_command(ctx, json::Value::object(), "today").error(),
              "the chosen location is not a file on this computer");
    dialogs.answer = std::unexpected(DialogStopped{});
    EXPECT_EQ(pick_routine_import_command(ctx, json::Value::object(), "today").error(),
              "the file dialog stopped unexpectedly. Try again.");

    put(path,
        R"({"format":"quenlor-routine","version":1,"routines":[{"id":"a","name":"A","days":["mon"],"blocks":[]},{"id":"b","name":"B","days":["mon"],"blocks":[]}]})");
    dialogs.choose(path);
    EXPECT_EQ(
        json::write(*pick_routine_import_command(ctx, json::Value::object(), "today")),
        R"({"status":"rejected","error":{"kind":"invalid","problems":[{"routine":"B","block":null,"issue":{"code":"dayInTwoRoutines","day":"mon"}}]}})");
    EXPECT_EQ(json::write(*cancel_routine_import_command(ctx, json::Value::object())), "null");

    imports.mark_poisoned();
    EXPECT_EQ(pick_routine_import_command(ctx, json::Value::object(), "today").error(),
              "the local database lock is poisoned");
}

TEST_F(ExchangeCommands, ReadingAFileIsBoundedAndOnlyRegularFilesAreRead) {
    const auto p = dir.path() / "f.json";
    std::string big(kMaxFileBytes, ' ');
    put(p, big);
    EXPECT_EQ(read_routine_file(p)->size(), kMaxFileBytes);
    put(p, big + " ");
    EXPECT_EQ(read_routine_file(p).error(), ImportErrorKind::tooLarge);
    put(p, "{\"a\":\"\xff\"}");
    EXPECT_EQ(read_routine_file(p).error(), ImportErrorKind::notJson);
    EXPECT_EQ(read_routine_file(dir.path()).error(), ImportErrorKind::unreadable);
    EXPECT_EQ(read_routine_file(dir.path() / "missing").error(), ImportErrorKind::unreadable);
    // A FIFO with no writer would block a plain read forever.
    const auto fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_routine_file(fifo).error(), ImportErrorKind::unreadable);
    EXPECT_EQ(read_routine_file("/dev/zero").error(), ImportErrorKind::unreadable);
    // Deeper than the reader's nesting limit: refused as not JSON, never a crash.
    put(p, R"({"format":"quenlor-routine","version":1,"routines":[],"x":)" + std::string(5000, '[') +
               std::string(5000, ']') + "}");
    EXPECT_EQ(parse_routine_file(*read_routine_file(p), {}).error().kind, ImportErrorKind::notJson);
}

TEST_F(ExchangeCommands, ExportCancelledOrFailedLeavesFilesAsTheyWere) {
    EXPECT_EQ(json::write(*export_routines_command(ctx, json::Value::object(), "today")), R"({"status":"cancelled"})");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // only the data folder

    // No routines: still a whole file.
    const auto target = dir.path() / "week.json";
    put(dir.path() / ".week.json.tmp", "stale");
    dialogs.choose(target);
    EXPECT_EQ(json::write(*export_routines_command(ctx, json::Value::object(), "today")),
              R"({"status":"exported","count":0,"fileName":"week.json"})");
    EXPECT_EQ(slurp(target), "{\n  \"format\": \"quenlor-routine\",\n  \"version\": 1,\n  \"routines\": []\n}");
    EXPECT_FALSE(fs::exists(dir.path() / ".week.json.tmp"));

    // A write that fails halfway (the file size limit stands in for a full disk).
    Routine r{Uuid::random_v4(), std::string(4000, 'n'), 1, {}};
    ASSERT_TRUE(save_routine(**db.lock(), r));
    put(target, "old file");
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto failed = export_routines_command(ctx, json::Value::object(), "today");
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(failed.error(), "the routines could not be written to that file");
    EXPECT_EQ(slurp(target), "old file");
    EXPECT_FALSE(fs::exists(dir.path() / ".week.json.tmp"));

    // What stands under the temporary name and is no file to write (a link, which is not
    // followed, a FIFO, which is not waited on, an empty folder) fails that export and is
    // removed, so it blocks no later one.
    const auto tmp = dir.path() / ".week.json.tmp";
    const auto elsewhere = dir.path() / "elsewhere";
    put(elsewhere, "keep");
    const std::vector<std::pair<std::string, std::function<void()>>> planted = {
        {"link", [&] { fs::create_symlink(elsewhere, tmp); }},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0); }},
        {"empty folder", [&] { fs::create_directory(tmp); }},
    };
    for (const auto& [what, plant] : planted) {
        SCOPED_TRACE(what);
        plant();
        EXPECT_EQ(export_routines_command(ctx, json::Value::object(), "today").error(),
                  "the routines could not be written to that file");
        EXPECT_EQ(slurp(elsewhere), "keep");
        EXPECT_EQ(slurp(target), "old file");
        EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
        EXPECT_TRUE(export_routines_command(ctx, json::Value::object(), "today").has_value());
        EXPECT_NE(slurp(target), "old file");
        put(target, "old file");
    }
    // A folder with things in it is not ours to empty: the export goes through a name of its own.
    fs::create_directory(tmp);
    put(tmp / "theirs", "keep");
    EXPECT_TRUE(export_routines_command(ctx, json::Value::object(), "today").has_value());
    EXPECT_NE(slurp(target), "old file");
    EXPECT_EQ(slurp(tmp / "theirs"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
    fs::remove_all(tmp);

    dialogs.answer = std::optional<ChosenFile>{ChosenFile{std::nullopt}};
    EXPECT_EQ(export_routines_command(ctx, json::Value::object(), "today").error(),
              "the chosen location is not a file on this computer");
    db.mark_poisoned();
    dialogs.calls = 0;
    EXPECT_EQ(export_routines_command(ctx, json::Value::object(), "today").error(),
              "the local database lock is poisoned");
    EXPECT_EQ(dialogs.calls, 0);  // no dialog after a failed read
}

// Runs the step as the user nobody in a child process (root passes every permission check);
// true when it returned true.
bool as_nobody(const std::function<bool()>& step) {
    const passwd* pw = ::getpwnam("nobody");
    const group* gr = ::getgrnam("nogroup");
    if (!pw || !gr) return false;
    const uid_t uid = pw->pw_uid;
    const gid_t gid = gr->gr_gid;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(3);
        ::_exit(step() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What another user left under the temporary name is theirs: it is never removed, and where
// the folder lets us write, it blocks no export.
TEST(WriteFileAtomically, AnotherUsersFilesStayAndBlockNothing) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const auto mine = [](const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 && st.st_uid != 0;
    };

    // A folder without write permission: the write fails, nothing there changes.
    const auto locked = dir.path() / "locked";
    fs::create_directory(locked);
    ::chmod(locked.c_str(), 0755);
    put(locked / "week.json", "old file");
    put(locked / ".week.json.tmp", "theirs");
    EXPECT_TRUE(as_nobody([&] { return !write_file_atomically(locked / "week.json", "new"); }));
    EXPECT_EQ(slurp(locked / "week.json"), "old file");
    EXPECT_EQ(slurp(locked / ".week.json.tmp"), "theirs");

    // A shared folder (everyone may write, only owners remove): a file or a folder of
    // another user under the temporary name stays, and the export still goes through.
    const auto shared = dir.path() / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    put(shared / ".week.json.tmp", "theirs");
    ::chmod((shared / ".week.json.tmp").c_str(), 0644);
    fs::create_directory(shared / ".plan.json.tmp");
    // One that we may write to is not ours to empty either.
    put(shared / ".note.json.tmp", "theirs");
    ::chmod((shared / ".note.json.tmp").c_str(), 0666);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(as_nobody([&] {
            return write_file_atomically(shared / "week.json", "new") &&
                   write_file_atomically(shared / "plan.json", "new") &&
                   write_file_atomically(shared / "note.json", "new");
        }));
        EXPECT_EQ(slurp(shared / "note.json"), "new");
        EXPECT_EQ(slurp(shared / ".note.json.tmp"), "theirs");
        EXPECT_EQ(slurp(shared / "week.json"), "new");
        EXPECT_TRUE(mine(shared / "week.json"));
        EXPECT_EQ(slurp(shared / "plan.json"), "new");
        EXPECT_EQ(slurp(shared / ".week.json.tmp"), "theirs");
        EXPECT_TRUE(fs::is_directory(shared / ".plan.json.tmp"));
        EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 6);
    }
}

TEST(FileNames, FinalComponentOrWholePath) {
    EXPECT_EQ(file_name_text("/home/ana/routines.json"), "routines.json");
    EXPECT_EQ(file_name_text("/"), "/");
    EXPECT_EQ(file_name_text("/tmp/bad\xff.json"), "bad\xEF\xBF\xBD.json");
}

}  // namespace
}  // namespace qv::wire
