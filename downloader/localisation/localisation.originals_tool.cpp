// Build tool: turns the texts that the extractor found in the sources into the program's originals, as the
// originals file holds them, and into a source file that embeds them.
//
//     localisation_originals CAPTURES.json ORIGINALS.json EMBEDDED.cpp

#include <cstdio>
#include <fstream>
#include <iostream>

#include "core/base/json.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/localisation/localisation.originals.hpp"

int main(int argc, char** argv) {
    using namespace zorv;
    if (argc != 4) {
        std::cerr << "usage: localisation_originals CAPTURES.json ORIGINALS.json EMBEDDED.cpp\n";
        return 2;
    }
    const auto captures = read_file(argv[1]);
    const auto list = captures ? parse_json(*captures) : std::nullopt;
    if (!list || !list->is_array()) {
        std::cerr << "localisation_originals: " << argv[1] << " holds no list of texts\n";
        return 1;
    }
    TOriginalsFile originals(std::make_shared<TNakedOriginalProvider>());
    originals.soft_name = std::string(default_soft_name);
    originals.folder_path = std::string(default_translation_folder);
    originals.revision = 1;
    originals.revision_update = ETxRevision::txrev_manual;
    originals.sensitive_key = std::string(default_sensitive_key);
    try {
        for (const JsonValue& element : list->as_array()) {
            const JsonView capture(element);
            (void)originals.add_source_original(
                {capture["text"].text(), 0, 0, static_cast<std::uint32_t>(capture["line"].integer()),
                 static_cast<std::uint32_t>(capture["col"].integer())},
                {}, capture["file"].text());
        }
        const std::string js = originals.save_originals_json(true);
        std::ofstream(argv[2], std::ios::binary) << js;
        std::ofstream(argv[3], std::ios::binary)
            << "// Made by the build from the program's sources: do not edit.\n"
               "#include \"downloader/localisation/localisation.originals.hpp\"\n\n"
               "const std::string_view zorv::embedded_originals_json = R\"zorv_originals("
            << js << ")zorv_originals\";\n";
    } catch (const std::exception& error) {
        std::cerr << "localisation_originals: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
