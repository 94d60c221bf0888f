#pragma once

// The translation of one original inside one translation: its lines, revision, quality mark and, for a sensitive
// text, its signature. An item says whether it may be shown and writes itself into the objects that carry its
// original.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/format.hpp"
#include "core/base/json.hpp"
#include "downloader/localisation/localisation.core.hpp"

namespace zorv {

/// What an item needs of the translation that holds it.
class ITranslationInternal {
public:
    virtual ~ITranslationInternal() = default;
    [[nodiscard]] virtual ILocaleRef item_locale() const = 0;
    [[nodiscard]] virtual TOriginalItemRef FindOriginalByID(std::string_view id) const = 0;
    [[nodiscard]] virtual TOriginalItemRef FindOriginalByText(std::string_view text) const = 0;
    [[nodiscard]] virtual TOriginalItemRef FindOriginalByComponentPath(std::string_view path) const = 0;
    /// The translation's own item of `original`, made (and kept by the translation) when it has none.
    [[nodiscard]] virtual TlocalisedItemRef translation_for(const TOriginalItemRef& original) = 0;
};

class TlocalisedItem : public std::enable_shared_from_this<TlocalisedItem> {
public:
    /// Attaches nothing: the caller attaches the item to its original.
    TlocalisedItem(std::weak_ptr<const ITranslationInternal> parent, const TOriginalItemRef& original);
    [[nodiscard]] static TlocalisedItemRef Create(std::weak_ptr<const ITranslationInternal> parent,
                                                  const TOriginalItemRef& original) {
        return std::make_shared<TlocalisedItem>(std::move(parent), original);
    }

    /// The original's id; "[NO_TRANSLATION]" without an original.
    [[nodiscard]] std::string id() const;
    [[nodiscard]] ILocaleRef locale() const;
    [[nodiscard]] TOriginalItemRef original() const { return FOriginal.lock(); }
    [[nodiscard]] bool localised() const;
    [[nodiscard]] bool has_translation() const;
    [[nodiscard]] ETranslationAvailability avail() const;
    [[nodiscard]] std::int64_t revision() const noexcept { return Frevision; }
    void set_revision(std::int64_t value) noexcept { Frevision = value; }
    [[nodiscard]] std::int32_t quality() const noexcept { return Fquality; }
    void set_quality(std::int32_t value) noexcept { Fquality = value; }
    [[nodiscard]] const std::string& signature() const noexcept { return FSignature; }
    void set_signature(std::string value) { FSignature = std::move(value); }

    /// Untranslated (revision 0): the original's text. Otherwise one line as it stands, several each ending in LF.
    [[nodiscard]] std::string as_string() const;
    void set_as_string(std::string_view text);
    [[nodiscard]] const std::vector<std::string>& as_array() const noexcept { return FText; }
    void set_as_array(std::vector<std::string> lines) { FText = std::move(lines); }
    [[nodiscard]] std::string GetLine(int index) const;
    void SetLine(int index, std::string value);
    /// Raises the formatter's error when the text does not fit `params`.
    [[nodiscard]] std::string format_text(FormatArgs params) const;
    /// The text after "=" of the first "key=" line, both trimmed, the key in any case.
    [[nodiscard]] std::optional<std::string> find_value(std::string_view key) const;

    [[nodiscard]] bool check_signature() const;
    void update_signature();

    void apply_translation(TTranslationStats& stats) const;
    /// Writes the usable text (the translation, else the original's) into the property `prop_name` of `object`; a
    /// dotted name goes through object-valued properties.
    bool apply_translation_to_instance(const IReflectedObjectRef& object, std::string_view prop_name) const;

    [[nodiscard]] JsonObject build_json(bool all_infos) const;
    /// The number of usable lines; -1 without `src`. An item whose original is unknown answers 0.
    std::int32_t load_json(const JsonValue* src);
    /// One entry of a legacy INI file: the original found by text or component path (a private one otherwise); a
    /// trailing number of the path is the line of a list. The number of lines loaded; -1 without an original text.
    std::int32_t load_ini(std::string_view original_text, std::string_view translation, std::string_view comp_path);
    /// Forgets the parent, detaches itself from the original and forgets it.
    void clear();

    /// Sets the original without attaching to it (the caller attaches).
    void set_original(const TOriginalItemRef& original) { FOriginal = original; }

private:
    [[nodiscard]] bool is_signed(const TOriginalItem& original, std::string& key) const;
    [[nodiscard]] std::vector<std::string> usable_lines(const TOriginalItem& original) const;

    std::weak_ptr<const ITranslationInternal> FParent;
    std::weak_ptr<TOriginalItem> FOriginal;
    TOriginalItemRef Fembedded;  ///< an original that came with the item itself
    std::int64_t Frevision = 0;
    std::vector<std::string> FText;
    std::string FSignature;
    std::int32_t Fquality = 0;
};

}  // namespace zorv
