// Update archives: every entry of a tar file listed, its data read, and the whole extracted into a folder from which
// nothing may escape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/base/stream.hpp"
#include "downloader/online/tarball.hpp"

namespace {

// A folder of this process's own, holding only the extraction folder "x".
const std::filesystem::path& base_folder() {
    static const std::filesystem::path base = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tar_fuzz.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return std::filesystem::path(pattern);
    }();
    return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    const ByteView bytes(reinterpret_cast<const std::byte*>(data), size);
    auto lister = create_tar_reader();
    lister->OpenFromStream(std::make_unique<TMemoryStream>(bytes));
    TMemoryStream archive(bytes);
    try {
        for (TTarBallItemPtr item = lister->next(); item; item = lister->next()) {
            (void)item->parent_path();
            if (auto content = item->CreateReadStream(archive)) {
                std::byte buffer[4096];
                while (content->Read(buffer) == sizeof buffer) {
                }
            }
        }
    } catch (const Exception&) {
    }

    const std::filesystem::path folder = base_folder() / "x";
    std::filesystem::create_directory(folder);
    auto extractor = create_tar_reader();
    extractor->OpenFromStream(std::make_unique<TMemoryStream>(bytes));
    try {
        (void)extractor->extract(folder.string());
    } catch (const Exception&) {
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(base_folder())) {
        if (entry.path() != folder) {
            __builtin_trap();  // an entry was written outside the extraction folder
        }
    }
    std::filesystem::remove_all(folder, error);
    return 0;
}
