#include "core/base/core_interfaces.hpp"

#include <atomic>
#include <ctime>

#include "core/base/exception.hpp"
#include "core/base/strings.hpp"
#include "core/base/utils.published.hpp"

namespace zorv {
namespace {

using enum ETargetPlatform;
using enum EOsPlatform;
using enum EOsArchitecture;

struct TargetRow {
    ETargetPlatform target;
    std::string_view text;
    std::optional<std::pair<EOsPlatform, EOsArchitecture>> system;
};
constexpr TargetRow target_rows[] = {
    {targetplatform_unknown, "-", std::nullopt},
    {targetplatform_win64, "win64", std::pair(pl_windows, arch_x64)},
    {targetplatform_mac64, "mac64", std::pair(pl_macos, arch_x64)},
    {targetplatform_linux64, "linux64", std::pair(pl_linux, arch_x64)},
    {targetplatform_android64, "android64", std::pair(pl_android, arch_arm64)},
    {targetplatform_ios64, "ios64", std::pair(pl_ios, arch_arm64)},
    {targetplatform_win64arm, "win64arm", std::pair(pl_windows, arch_arm64)},
    {targetplatform_mac64arm, "mac64arm", std::pair(pl_macos, arch_arm64)},
    {targetplatform_linux64arm, "linux64arm", std::pair(pl_linux, arch_arm64)},
    {targetplatform_win32, "win32", std::pair(pl_windows, arch_x86)},
    {targetplatform_independant, "independant", std::nullopt},
};

const TargetRow* row_of(ETargetPlatform target) noexcept {
    for (const TargetRow& row : target_rows) {
        if (row.target == target) {
            return &row;
        }
    }
    return nullptr;
}

// One pass-through translator, so that switching back to the original texts keeps nothing more alive.
std::shared_ptr<ITranslator> bypass_translator() {
    static auto* const bypass = new std::shared_ptr<ITranslator>(std::make_shared<Tbypass_translator>());
    return *bypass;
}

// Never destroyed, so that texts can still be translated while statics go away. Readers take no lock: the
// translators installed stay alive with the slot.
TPublished<ITranslator>& translator_slot() {
    static auto* const slot = new TPublished<ITranslator>(bypass_translator());
    return *slot;
}

std::atomic<std::shared_ptr<IReferenceTimeProvider>>& reference_slot() {
    static auto* const slot = new std::atomic<std::shared_ptr<IReferenceTimeProvider>>();
    return *slot;
}

std::atomic<TInternationalGetter> international_getter{nullptr};

}  // namespace

void TLocaleDataStrings::init_invariant() {
    lcid = 1033;
    durations_chars = {"s", "m", "h", "d", "M", "y"};
    durations_one = {"second", "minute", "hour", "day", "month", "year"};
    durations_many = {"seconds", "minutes", "hours", "days", "months", "years"};
    size_bits = {"b", "kb", "mb", "gb", "tb", "pb"};
    size_bytes = {"B", "kB", "mB", "gB", "tB", "pB"};
    bits_per_sec = {"b/s", "kb/s", "mb/s", "gb/s", "tb/s", "pb/s"};
    bytes_per_sec = {"B/s", "kB/s", "mB/s", "gB/s", "tB/s", "pB/s"};
}

void set_international_getter(TInternationalGetter getter) noexcept {
    international_getter.store(getter);
}

std::shared_ptr<IInternational> get_international() {
    const TInternationalGetter getter = international_getter.load();
    return getter != nullptr ? getter() : nullptr;
}

std::string_view platform_to_text(EOsPlatform platform) noexcept {
    constexpr std::string_view texts[] = {"windows", "macos", "ios", "android", "winrt", "linux"};
    const auto index = static_cast<std::size_t>(platform);
    return index < std::size(texts) ? texts[index] : "-";
}

std::string_view arch_to_text(EOsArchitecture arch) noexcept {
    constexpr std::string_view texts[] = {"intel_x86", "intel_x64", "arm32", "arm64"};
    const auto index = static_cast<std::size_t>(arch);
    return index < std::size(texts) ? texts[index] : "-";
}

std::string_view target_to_text(ETargetPlatform target) noexcept {
    const TargetRow* row = row_of(target);
    return row != nullptr ? row->text : "-";
}

ETargetPlatform text_to_target(std::string_view text) {
    const std::string lower = ascii_lower(text);
    constexpr std::pair<std::string_view, ETargetPlatform> short_names[] = {
        {"win", targetplatform_win64}, {"mac", targetplatform_mac64},         {"linux", targetplatform_linux64},
        {"ios", targetplatform_ios64}, {"android", targetplatform_android64},
    };
    for (const auto& [name, target] : short_names) {
        if (lower == name) {
            return target;
        }
    }
    if (lower == "current") {
        return current_target();
    }
    for (const TargetRow& row : target_rows) {
        if (row.target != targetplatform_unknown && lower == row.text) {
            return row.target;
        }
    }
    return targetplatform_unknown;
}

ETargetPlatform current_target() noexcept {
#if defined(__linux__) && defined(__x86_64__)
    return targetplatform_linux64;
#elif defined(__linux__) && defined(__aarch64__)
    return targetplatform_linux64arm;
#else
    return targetplatform_unknown;
#endif
}

std::optional<std::pair<EOsPlatform, EOsArchitecture>> target_to_platform_arch(ETargetPlatform target) noexcept {
    const TargetRow* row = row_of(target);
    return row != nullptr ? row->system : std::nullopt;
}

std::string Tbypass_translator::local_path() const {
    return default_local_path();
}

ILocaleRef Tbypass_translator::software_locale() const {
    const std::shared_ptr<IInternational> catalogue = get_international();
    if (catalogue == nullptr) {
        return nullptr;
    }
    using enum EIntlSearchCriteria;
    ILocaleRef locale;
    if (catalogue->find("en-US", locale, {sc_iso639_1, sc_iso639_2, sc_lang_eng, sc_lang_usr, sc_lang_loc})) {
        return locale;
    }
    return catalogue->user_default();
}

bool Tbypass_translator::have_translation(std::string&) const {
    return false;
}

bool Tbypass_translator::have_formated_translation(std::string& src, FormatArgs params) const {
    try {
        src = vformat_text(src, params);
    } catch (const std::exception&) {
        src = "***Format ERROR*** " + src;
    }
    return false;
}

void set_translator(std::shared_ptr<ITranslator> translator) {
    translator_slot().store(translator != nullptr ? std::move(translator) : bypass_translator());
}

std::shared_ptr<ITranslator> installed_translator() {
    return translator_slot().load();
}

bool translator_locale(ILocaleRef& locale) {
    locale = nullptr;
    const std::shared_ptr<ITranslator> translator = installed_translator();
    locale = translator->software_locale();
    return dynamic_cast<const Tbypass_translator*>(translator.get()) == nullptr;
}

std::string translate(std::string_view text) {
    std::string copy(text);
    translator_slot().get()->have_translation(copy);
    return copy;
}

std::string translate_fmt(std::string_view format, FormatArgs args) {
    std::string copy(format);
    try {
        translator_slot().get()->have_formated_translation(copy, args);
    } catch (const std::exception&) {
        // A translation whose format does not fit is shown as the pass-through translator shows it.
        copy = "***Format ERROR*** " + std::string(format);
    }
    return copy;
}

std::string default_local_path() {
    return {};
}

std::shared_ptr<IReferenceTimeProvider> set_reference_time_provider(std::shared_ptr<IReferenceTimeProvider> provider) {
    return reference_slot().exchange(std::move(provider));
}

std::int64_t reference_unix_time(EReferenceTimeFallback fallback) {
    if (const std::shared_ptr<IReferenceTimeProvider> provider = reference_slot().load()) {
        if (const std::optional<std::int64_t> now = provider->unix_now()) {
            return *now;
        }
    }
    switch (fallback) {
        case EReferenceTimeFallback::rtf_local_clock:
            return std::time(nullptr);
        case EReferenceTimeFallback::rtf_raise:
            throw Exception("Reference time is not available");
        default:
            return 0;
    }
}

std::string format_size_mb(std::int64_t bytes) {
    const double mb = static_cast<double>(bytes) / 1048576;
    const std::string unit = translate("MB.");
    return bytes >= 1048576 ? format_text("%u %s", static_cast<std::int64_t>(mb), unit)
                            : format_text("%.2f %s", mb, unit);
}

}  // namespace zorv
