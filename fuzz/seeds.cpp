// Writes the first inputs of the fuzz targets whose formats only this code base writes: record images of the install
// engine's messages, binary and text logs, and settings.json. Usage: fuzz_seeds FOLDER (it makes FOLDER/record_images,
// FOLDER/logs and FOLDER/settings_file).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/log/log_objects.group.hpp"
#include "downloader/settings/appsettings.store.hpp"
#include "downloader/settings/zorv_settings.declaration.hpp"
#include "libs/install/install_engine.messages.hpp"

namespace {

void write(const std::filesystem::path& file, zorv::ByteView bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zorv;
    if (argc != 2) {
        std::fputs("usage: fuzz_seeds FOLDER\n", stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1];

    TInstallerMessage message;
    message.init();
    message.command = EOperation_code::opcode_copy;
    message.infos = "copy";
    message.add_param("source", "/tmp/a");
    message.add_param("target", "/tmp/b");
    message.blob = to_bytes("blob");
    write(folder / "record_images/message", install_engine::installer_message_to_bytes(message));
    TInstallItem item;
    item.id = "item";
    item.file_name = "zorv.tar.xz";
    item.file_size = 1234;
    write(folder / "record_images/items", install_engine::install_items_to_bytes({item, item}));

    auto root = TLogRoot::Create();
    root->set_discard({});
    root->AddLog(LK_INFO, "first", "net");
    ILogGroupRef outer;
    root->find_group("outer", outer, true);
    outer->AddLog(LK_WARNING, "%d of %s", make_format_args(3, std::string("five")), "net");
    ILogEventRef event;
    outer->AddLog(event, LK_ERROR, "args", "");
    event->AddLogText("more", make_format_args(std::string("text")));
    event->set_file_uri("/tmp/x");
    event->commit();
    std::filesystem::create_directories(folder / "logs");
    if (!root->SaveToFile((folder / "logs/binary").string(), true) ||
        !root->SaveToFile((folder / "logs/text").string(), false)) {
        return 1;
    }

    auto store = TAppSettings::create();
    store->build_settings((folder / "settings_file/settings.json").string(), declare_downloader_settings);
    if (!store->wait_settings_loaded(60'000)) {
        return 1;
    }
    store->start_lazy_save();
    const bool committed = store->commit_value("probe_max", TValue::from(std::int32_t{7})) &&
                           store->commit_value("lang_langid", TValue::from(std::string("fr-FR|public")));
    return committed && store->stop_lazy_save() ? 0 : 1;
}
