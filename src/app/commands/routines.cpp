// Routine export and import: the two dialog commands run on the pool for blocking jobs, so the
// native dialogs never block the main thread and slow commands never hold a dialog up.
#include "app/commands/table.hpp"
#include "app/shell.hpp"
#include "desktop/dialogs.hpp"
#include "plan/wire/exchange_commands.hpp"

namespace qv::app {

namespace {

class NativeRoutineDialogs final : public wire::RoutineFileDialogs {
public:
    explicit NativeRoutineDialogs(Shell& shell) : shell_(shell) {}

    std::expected<std::optional<wire::ChosenFile>, wire::DialogStopped> choose_save(
        std::string_view window, std::string_view default_name) override {
        if (!shell_.app) return std::unexpected(wire::DialogStopped{});
        return answer(desktop::save_file_dialog(*shell_.app, dialog(window, default_name)));
    }
    std::expected<std::optional<wire::ChosenFile>, wire::DialogStopped> choose_open(std::string_view window) override {
        if (!shell_.app) return std::unexpected(wire::DialogStopped{});
        return answer(desktop::open_file_dialog(*shell_.app, dialog(window, "")));
    }

private:
    static desktop::FileDialog dialog(std::string_view window, std::string_view default_name) {
        desktop::FileDialog d;
        d.parent = std::string(window);
        d.filter =
            desktop::FileFilter{std::string(wire::kRoutineFilterName), {std::string(wire::kRoutineFilterExtension)}};
        d.default_name = std::string(default_name);
        return d;
    }
    static std::expected<std::optional<wire::ChosenFile>, wire::DialogStopped> answer(
        std::expected<std::optional<desktop::FileChoice>, std::string> r) {
        if (!r) return std::unexpected(wire::DialogStopped{});
        if (!*r) return std::optional<wire::ChosenFile>();
        return std::optional<wire::ChosenFile>(wire::ChosenFile{(*r)->path});
    }
    Shell& shell_;
};

// The pending-import slot and the dialogs live as long as the table's commands.
struct RoutineExchange {
    explicit RoutineExchange(Shell& shell) : dialogs(shell), context{shell.state.engine->database, dialogs, imports} {}
    NativeRoutineDialogs dialogs;
    wire::ImportSlot imports;
    wire::RoutineExchangeContext context;
};

}  // namespace

void register_routine_exchange_commands(CommandTable& table, Shell& shell) {
    auto x = std::make_shared<RoutineExchange>(shell);
    table.add("export_routines", desktop::RunsOn::blocking, [x](const json::Value& args, std::string_view window) {
        return wire::export_routines_command(x->context, args, window);
    });
    table.add("pick_routine_import", desktop::RunsOn::blocking, [x](const json::Value& args, std::string_view window) {
        return wire::pick_routine_import_command(x->context, args, window);
    });
    table.add("apply_routine_import", desktop::RunsOn::main, [x](const json::Value& args, std::string_view) {
        return wire::apply_routine_import_command(x->context, args);
    });
    table.add("cancel_routine_import", desktop::RunsOn::main, [x](const json::Value& args, std::string_view) {
        return wire::cancel_routine_import_command(x->context, args);
    });
}

}  // namespace qv::app
