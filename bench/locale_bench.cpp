#include <benchmark/benchmark.h>
#include <unicode/uloc.h>

#include <array>

#include "core/locale/iso639_core.catalogue.hpp"
#include "core/locale/iso639_core.icu.hpp"

namespace zorv {
namespace {

std::shared_ptr<const LocaleEnvironment> french_user() {
    auto environment = std::make_shared<LocaleEnvironment>();
    environment->defaults = {"fr-FR", "en-US"};
    environment->user_icu_id = "fr_FR";
    return environment;
}

// Every program fills the catalogue once at its start.
void fill_catalogue(benchmark::State& state) {
    const auto environment = french_user();
    for ([[maybe_unused]] auto _ : state) {
        TInternational international(environment);
        international.load_dynamic();
        benchmark::DoNotOptimize(international.count());
    }
    state.SetLabel("3");
}
BENCHMARK(fill_catalogue)->Name("fill the catalogue/zorv")->Unit(benchmark::kMillisecond);

// The names alone, as ICU gives them: the nine of each locale.
void icu_names(benchmark::State& state) {
    using Getter = int32_t (*)(const char*, const char*, UChar*, int32_t, UErrorCode*);
    const std::array<Getter, 3> getters = {uloc_getDisplayLanguage, uloc_getDisplayCountry, uloc_getDisplayName};
    std::array<UChar, 256> buffer{};
    for ([[maybe_unused]] auto _ : state) {
        for (int32_t index = 0; index < uloc_countAvailable(); ++index) {
            const char* id = uloc_getAvailable(index);
            for (const char* display : {"en", "fr_FR", id}) {
                for (const Getter getter : getters) {
                    UErrorCode status = U_ZERO_ERROR;
                    benchmark::DoNotOptimize(getter(id, display, buffer.data(), buffer.size(), &status));
                }
            }
        }
    }
}
BENCHMARK(icu_names)->Name("fill the catalogue/ICU names")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zorv
