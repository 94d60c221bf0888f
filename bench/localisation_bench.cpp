// The translator's hot path against glibc's catalogue lookup, on the same 1,500 texts, and the time to load the
// program's originals and apply a translation to them.

#include <benchmark/benchmark.h>
#include <libintl.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/core_interfaces.hpp"
#include "core/base/format.hpp"
#include "downloader/localisation/localisation.translation.hpp"
#include "tests/downloader/localisation/reflected_fake.hpp"
#include "tests/support/sandbox.hpp"

namespace {

using namespace zorv;

constexpr int text_count = 1500;

std::string original_text(int i) {
    return format_text("Original text number %d of the program's windows", i);
}
std::string french_text(int i) {
    return format_text("Texte d'origine numero %d des fenetres", i);
}

// A catalogue in glibc's binary form, sorted by original so that it is searched as glibc expects.
void write_catalogue(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> entries;
    entries.reserve(text_count);
    for (int i = 0; i < text_count; ++i) {
        entries.emplace_back(original_text(i), french_text(i));
    }
    std::sort(entries.begin(), entries.end());
    const auto n = static_cast<std::uint32_t>(entries.size());
    const std::uint32_t tables = 28;
    std::uint32_t data = tables + 16 * n;
    std::vector<std::uint32_t> header{0x950412de, 0, n, tables, tables + 8 * n, 0, data};
    std::vector<std::uint32_t> originals;
    std::vector<std::uint32_t> translations;
    std::string blob;
    for (const auto& [original, translation] : entries) {
        originals.insert(originals.end(), {static_cast<std::uint32_t>(original.size()), data});
        blob += original + '\0';
        data += static_cast<std::uint32_t>(original.size() + 1);
    }
    for (const auto& [original, translation] : entries) {
        translations.insert(translations.end(), {static_cast<std::uint32_t>(translation.size()), data});
        blob += translation + '\0';
        data += static_cast<std::uint32_t>(translation.size() + 1);
    }
    std::ofstream out(path, std::ios::binary);
    for (const auto* table : {&header, &originals, &translations}) {
        out.write(reinterpret_cast<const char*>(table->data()), static_cast<std::streamsize>(table->size() * 4));
    }
    out << blob;
}

struct Program {
    Program() {
        for (int i = 0; i < text_count; ++i) {
            auto label = test::FakeObject::make(format_text("Label%d", i), "TLabel");
            label->properties = {{"Text", original_text(i)}};
            labels.push_back(label);
        }
    }
    // The originals as the program carries them, and a translation of all of them.
    [[nodiscard]] JsonObject originals_json() const {
        TNakedOriginalProvider provider;
        for (int i = 0; i < text_count; ++i) {
            auto original = TOriginalItem::CreateFromValue(original_text(i), {}, 1, true);
            original->add_reference(
                TOriginalReference::CreateFromPersistent(nullptr, "", format_text("Label%d", i), "Text", 1, false),
                false);
            provider.TryAdd(original);
        }
        JsonObject js;
        provider.save_originals_json(js);
        return js;
    }
    [[nodiscard]] JsonObject translation_json() const {
        JsonArray items;
        for (int i = 0; i < text_count; ++i) {
            items.emplace_back(JsonObject{{"otid", TOriginalItem::CreateFromValue(original_text(i), {}, 1, true)->id()},
                                          {"revn", 1},
                                          {"trad", JsonArray{french_text(i)}}});
        }
        return JsonObject{{"locale", "fr-FR"}, {"sname", "bench"}, {"tx", std::move(items)}};
    }
    // Loads the originals, binds them to the labels as a crawl does, loads the translation and applies it.
    void load_and_apply(const JsonObject& originals, const JsonObject& translation) {
        provider = std::make_shared<TNakedOriginalProvider>();
        provider->load_originals_json(originals);
        for (const auto& original : provider->original_items()) {
            const std::string path = original->references().front()->comp_path();
            (void)original->bind_instance(labels[std::stoi(path.substr(5))], path);
        }
        tx = TTranslation::Create(provider, nullptr, ETranslationSource::txsrc_local_file);
        tx->load_json(translation);
        tx->load_json(translation);
        tx->Apply();
    }
    std::vector<std::shared_ptr<test::FakeObject>> labels;
    TNakedOriginalProviderRef provider;
    TTranslationRef tx;
};

void translate_zorv(benchmark::State& state) {
    Program program;
    program.load_and_apply(program.originals_json(), program.translation_json());
    std::vector<std::string> texts;
    texts.reserve(text_count);
    for (int i = 0; i < text_count; ++i) {
        texts.push_back(original_text(i));
    }
    if (translate(texts[7]) != french_text(7)) {
        state.SkipWithError("the translation is not applied");
    }
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop only counts the runs
        for (const std::string& text : texts) {
            benchmark::DoNotOptimize(translate(text));
        }
    }
    set_translator(nullptr);
    state.SetLabel("1.5");
}
BENCHMARK(translate_zorv)->Name("translate 1,500 texts/zorv")->Unit(benchmark::kMicrosecond);

void translate_gettext(benchmark::State& state) {
    const test::Sandbox home("gettext");
    const std::string folder = home.make_folder("locale/C.UTF-8/LC_MESSAGES");
    write_catalogue(folder + "/bench.mo");
    std::setlocale(LC_ALL, "C.UTF-8");
    bindtextdomain("bench", home.path("locale").c_str());
    textdomain("bench");
    std::vector<std::string> texts;
    texts.reserve(text_count);
    for (int i = 0; i < text_count; ++i) {
        texts.push_back(original_text(i));
    }
    if (french_text(7) != gettext(texts[7].c_str())) {
        state.SkipWithError("glibc found no translation");
    }
    // Our translator answers a text of its own; give glibc's lookup the same copy.
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop only counts the runs
        for (const std::string& text : texts) {
            benchmark::DoNotOptimize(std::string(gettext(text.c_str())));
        }
    }
}
BENCHMARK(translate_gettext)->Name("translate 1,500 texts/gettext")->Unit(benchmark::kMicrosecond);

void load_and_apply_zorv(benchmark::State& state) {
    Program program;
    const JsonObject originals = program.originals_json();
    const JsonObject translation = program.translation_json();
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop only counts the runs
        program.load_and_apply(originals, translation);
    }
    set_translator(nullptr);
}
BENCHMARK(load_and_apply_zorv)->Name("load originals and apply/zorv")->Unit(benchmark::kMillisecond);

// What reading the same originals text alone costs.
void parse_originals(benchmark::State& state) {
    const std::string text = write_json(Program().originals_json());
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop only counts the runs
        benchmark::DoNotOptimize(parse_json(text));
    }
}
BENCHMARK(parse_originals)->Name("load originals and apply/JSON parse")->Unit(benchmark::kMillisecond);

}  // namespace
