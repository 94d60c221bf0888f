#pragma once

// The contracts through which the program reaches translations: the enumerations, the statistics, one available
// translation, and the process-wide translation parser.
//
// The parser slot may be read and replaced from any thread; a reader always gets a whole parser or none.

#include <cstdint>
#include <memory>
#include <string>

#include "core/base/core_interfaces.hpp"
#include "core/base/core_interfaces.locale.hpp"
#include "core/base/date_time.hpp"
#include "core/base/describe.hpp"
#include "core/base/enum_set.hpp"

namespace zorv {

// The ordinals and names are stored in translation and originals files.
ZORV_ENUM(ETranslationFlag, std::uint8_t, "localisation.interfaces", tf_array, tf_multiline, tf_font, tf_var_printf,
          tf_var_environment, tf_var_dollar, tf_html, tf_keep_links, tf_markdown, tf_logging, tf_important,
          tf_sensitive);
using ETranslationFlags = EnumSet<ETranslationFlag, std::uint16_t>;

ZORV_ENUM(ESourceReference, std::uint8_t, "localisation.interfaces", lss_unspecified, lss_component, lss_stylebook,
          lss_code);
using ESourceRefs = EnumSet<ESourceReference, std::uint8_t>;

ZORV_ENUM(ETranslationComparisonResult, std::uint8_t, "localisation.interfaces", txc_different, txc_older, txc_newer,
          txc_same);
ZORV_ENUM(ETranslationState, std::uint8_t, "localisation.interfaces", txs_empty, txs_meta, txs_loaded);
ZORV_ENUM(ETranslationSource, std::uint8_t, "localisation.interfaces", txsrc_resource, txsrc_local_file, txsrc_online);
using ETranslationSources = EnumSet<ETranslationSource, std::uint8_t>;
ZORV_ENUM(ETranslationParserState, std::uint8_t, "localisation.interfaces", tps_idle, tps_working, tps_success_nochange,
          tps_success_changed, tps_success_loaded, tps_error);
ZORV_ENUM(ETranslationAvailability, std::uint8_t, "localisation.interfaces", translation_unavailable,
          translation_incomplete, translation_need_update, translation_need_signature, translation_available);

/// Counters of the last load, apply or statistics pass.
struct TTranslationStats {
    std::int32_t original_count = 0;
    std::int32_t unreferenced_original = 0;
    std::int32_t orphan_translation = 0;
    std::int32_t unavailable_count = 0;
    std::int32_t need_signature_count = 0;
    std::int32_t available_count = 0;
    std::int32_t failed_reference_count = 0;
    std::int32_t applied_reference_count = 0;

    friend bool operator==(const TTranslationStats&, const TTranslationStats&) = default;
};

struct TTranslationFlagCapture {
    std::string_view name;
    ETranslationFlag flag;
};

class ITranslation;
using ITranslationRef = std::shared_ptr<ITranslation>;

/// One translation. The full contract is the translation object's; this is what the parser slot and the lists need.
class ITranslation {
public:
    virtual ~ITranslation() = default;
    [[nodiscard]] virtual ILocaleRef locale() const = 0;
    [[nodiscard]] virtual std::string soft_name() const = 0;
    [[nodiscard]] virtual std::string channel() const = 0;
    [[nodiscard]] virtual std::int64_t revision() const = 0;
    [[nodiscard]] virtual ETranslationSource source() const = 0;
};

/// Finds, lists and loads the translations of the program.
class ITranslationParser {
public:
    virtual ~ITranslationParser() = default;
    /// The key of the signatures of sensitive texts.
    [[nodiscard]] virtual std::string sensitive_key() const = 0;
    /// The applied translation; null while the original texts are shown.
    [[nodiscard]] virtual ITranslationRef current() const = 0;
};
using ITranslationParserRef = std::shared_ptr<ITranslationParser>;

/// One translation that the parser can offer.
struct TTranslationAvailable {
    std::int32_t index = 0;  ///< position in the parser's list
    ETranslationSource source = ETranslationSource::txsrc_local_file;
    ILocaleRef lang;
    std::string path;     ///< file path, resource name or service address
    std::string channel;  ///< empty or "public" for the public translation
    std::string fname;    ///< the file name on the service
    std::string flag_svg;
    ITranslationRef tx;   ///< once loaded
    bool loaded = false;  ///< this entry is the applied one
    TDateTime timestamp = 0;
    std::int32_t tx_count = 0;
    std::int32_t or_count = 0;

    /// Different for another locale object (or another source when `include_source`); else by timestamp, equal
    /// within a millisecond: `txc_older` when `src` is earlier than this entry.
    [[nodiscard]] ETranslationComparisonResult compare(const TTranslationAvailable& src, bool include_source) const;
    /// Translated over original texts, within 0 ... 1; 0 without original texts.
    [[nodiscard]] double completion() const;
    /// "fr-FR|resource", "fr-FR|local", "fr-FR|public" or "fr-FR|" + channel; empty without a locale.
    [[nodiscard]] std::string get_key() const;
    /// False only for an online entry of a named channel other than "public".
    [[nodiscard]] bool is_public() const;
    /// The ordering weight of the language lists: the source's weight plus the locale's sort id.
    [[nodiscard]] std::int32_t get_score() const;
    void SetFlagData(std::string svg) { flag_svg = std::move(svg); }
    /// The list text, such as "French,France (local) - 2026-12-28 - 87.5%", through the process translator.
    [[nodiscard]] std::string get_display_text() const;
};

/// A copy of the registered parser; null when there is none.
[[nodiscard]] ITranslationParserRef get_translation_parser();
/// Registers `parser`, unless one is registered already: `parser` then becomes that one and the caller uses it.
void set_translation_parser(ITranslationParserRef& parser);
/// Empties the slot; true when it held a parser.
bool clear_translation_parser();
/// `locale` becomes the current translation's locale (true); without a parser, a current translation or its locale,
/// the catalogue's user default (false).
[[nodiscard]] bool get_current_locale(ILocaleRef& locale);

}  // namespace zorv
