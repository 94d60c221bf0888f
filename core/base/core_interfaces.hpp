#pragma once

// The contracts that the programs' parts share without knowing each other's classes, and the process-wide services
// that belong to them: target names, the translator, the reference time and a size text.
//
// The translator and the reference-time provider may be replaced from any thread while others use them; a call
// always reaches a whole translator, the pass-through one until a translation is installed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/core_interfaces.locale.hpp"
#include "core/base/date_time.hpp"
#include "core/base/describe.hpp"
#include "core/base/format.hpp"

/// Marks a text that is translated where it is shown (a table, a form) so that the build collects it among the
/// originals. It stands for the text itself.
#define ZORV_TX(text) text

namespace zorv {

// The ordinals and texts are stored in version files and sent to the online services.
ZORV_ENUM(ETargetPlatform, std::uint8_t, "core_interfaces", targetplatform_unknown, targetplatform_win64,
          targetplatform_mac64, targetplatform_linux64, targetplatform_android64, targetplatform_ios64,
          targetplatform_win64arm, targetplatform_mac64arm, targetplatform_linux64arm, targetplatform_win32,
          targetplatform_independant);

ZORV_ENUM(EOsPlatform, std::uint8_t, "core_interfaces", pl_windows, pl_macos, pl_ios, pl_android, pl_winrt, pl_linux,
          pl_other);
ZORV_ENUM(EOsArchitecture, std::uint8_t, "core_interfaces", arch_x86, arch_x64, arch_arm32, arch_arm64, arch_other);

/// "windows", "macos", ... "linux"; "-" for any other.
[[nodiscard]] std::string_view platform_to_text(EOsPlatform platform) noexcept;
/// "intel_x86", "intel_x64", "arm32", "arm64"; "-" for any other.
[[nodiscard]] std::string_view arch_to_text(EOsArchitecture arch) noexcept;
/// "win64", "linux64", ... "independant"; "-" for `targetplatform_unknown`.
[[nodiscard]] std::string_view target_to_text(ETargetPlatform target) noexcept;
/// Any letter case; "win", "mac", "linux", "android" and "ios" name the 64-bit targets and "current" the running
/// one. Anything else is `targetplatform_unknown`.
[[nodiscard]] ETargetPlatform text_to_target(std::string_view text);
[[nodiscard]] ETargetPlatform current_target() noexcept;
/// Nothing for `targetplatform_unknown` and `targetplatform_independant`.
[[nodiscard]] std::optional<std::pair<EOsPlatform, EOsArchitecture>> target_to_platform_arch(
    ETargetPlatform target) noexcept;

/// Translates the texts shown to the user. Its English text is the key under which a translation is found.
/// It is called from every thread.
class ITranslator {
public:
    virtual ~ITranslator() = default;

    /// The folder of the translation files.
    [[nodiscard]] virtual std::string local_path() const = 0;
    /// The locale in which the program's texts are shown.
    [[nodiscard]] virtual ILocaleRef software_locale() const = 0;
    /// Replaces `src` with its translation and answers true, or leaves it and answers false.
    virtual bool have_translation(std::string& src) const = 0;
    /// Replaces `src` with the translated format (true) or `src` itself (false), filled in with `params`.
    virtual bool have_formated_translation(std::string& src, FormatArgs params) const = 0;
};

/// Translates nothing. A format that does not fit its arguments gives "***Format ERROR*** " and the format.
class Tbypass_translator final : public ITranslator {
public:
    [[nodiscard]] std::string local_path() const override;
    /// The catalogue's "en-US", else its user default; null without a catalogue.
    [[nodiscard]] ILocaleRef software_locale() const override;
    bool have_translation(std::string& src) const override;
    bool have_formated_translation(std::string& src, FormatArgs params) const override;
};

/// Installs `translator`; null brings back the pass-through translator.
void set_translator(std::shared_ptr<ITranslator> translator);
[[nodiscard]] std::shared_ptr<ITranslator> installed_translator();
/// `locale` becomes the translator's locale; true when that comes from a real translation.
[[nodiscard]] bool translator_locale(ILocaleRef& locale);
[[nodiscard]] std::string translate(std::string_view text);
/// Never raises: a format that does not fit is shown as such.
[[nodiscard]] std::string translate_fmt(std::string_view format, FormatArgs args);
template <class... Args>
[[nodiscard]] std::string translate_fmt(std::string_view format, Args&&... args) {
    return translate_fmt(format, FormatArgs(make_format_args(std::forward<Args>(args)...)));
}

/// The translation files' folder when no translator names one: empty.
[[nodiscard]] std::string default_local_path();

/// A clock set to the online server's time.
class IReferenceTimeProvider {
public:
    virtual ~IReferenceTimeProvider() = default;
    /// Seconds since 1970-01-01 UTC; nothing without a reference.
    [[nodiscard]] virtual std::optional<std::int64_t> unix_now() = 0;
    [[nodiscard]] virtual std::optional<TDateTime> datetime_now() = 0;
    virtual void reset_reference() = 0;
};

/// Answers the provider installed before.
std::shared_ptr<IReferenceTimeProvider> set_reference_time_provider(std::shared_ptr<IReferenceTimeProvider> provider);

enum class EReferenceTimeFallback : std::uint8_t {
    rtf_local_clock,  ///< the system clock
    rtf_raise,        ///< raises `Exception` ("Reference time is not available")
    rtf_zero,
};
[[nodiscard]] std::int64_t reference_unix_time(EReferenceTimeFallback fallback);

/// "3 MB." from a mebibyte on (whole mebibytes), else "0.50 MB."; the unit is translated.
[[nodiscard]] std::string format_size_mb(std::int64_t bytes);

/// Takes a diagnostic text and drops it: such texts are neither shown nor logged.
template <class... Args>
inline void debug_trace(std::string_view /*format*/, Args&&... /*args*/) noexcept {}

/// Offered by a component that decides itself whether its texts are translated.
class IlocalisationTrigger {
public:
    virtual ~IlocalisationTrigger() = default;
    [[nodiscard]] virtual bool is_localisable() const = 0;
};

enum class EProgressCode : std::uint8_t { idle, starting, running, paused, stalled, completed, failed, cancelled };

struct TProgressState {
    EProgressCode code = EProgressCode::idle;
    float current = 0;  ///< meaningful while running: shown as current * 100 / maximum percent
    float maximum = 0;
    bool failed = false;
};

/// The progress of a long task.
class IprogressState {
public:
    virtual ~IprogressState() = default;
    [[nodiscard]] virtual TProgressState progress() const = 0;
};

}  // namespace zorv
