#include "downloader/localisation/localisation.items.hpp"

#include "core/base/strings.hpp"
#include "core/crypto/hash.hmac.hpp"
#include "core/text/html.utils.hpp"
#include "core/text/strings.encoding.hex.hpp"

namespace zorv {

namespace {

bool is_usable(ETranslationAvailability avail) {
    return avail == ETranslationAvailability::translation_need_update ||
           avail == ETranslationAvailability::translation_available;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
    }
    return text;
}

// Follows the dotted parts of `path` but the last through object-valued properties.
IReflectedObjectRef walk_to_owner(IReflectedObjectRef object, std::string_view& path) {
    for (std::size_t dot = path.find('.'); object && dot != std::string_view::npos; dot = path.find('.')) {
        const auto value = object->get_property(path.substr(0, dot));
        const auto* next = value ? std::get_if<IReflectedObjectRef>(&*value) : nullptr;
        object = next != nullptr ? *next : nullptr;
        path.remove_prefix(dot + 1);
    }
    return object;
}

}  // namespace

TlocalisedItem::TlocalisedItem(std::weak_ptr<const ITranslationInternal> parent, const TOriginalItemRef& original)
    : FParent(std::move(parent)), FOriginal(original) {}

std::string TlocalisedItem::id() const {
    const TOriginalItemRef org = original();
    return org ? org->id() : "[NO_TRANSLATION]";
}

ILocaleRef TlocalisedItem::locale() const {
    const auto parent = FParent.lock();
    return parent ? parent->item_locale() : nullptr;
}

bool TlocalisedItem::localised() const {
    const TOriginalItemRef org = original();
    return org && Frevision >= org->revision() && !FText.empty();
}

bool TlocalisedItem::has_translation() const {
    return is_usable(avail());
}

ETranslationAvailability TlocalisedItem::avail() const {
    if (Frevision == 0 && FText.empty()) {
        return ETranslationAvailability::translation_unavailable;
    }
    const TOriginalItemRef org = original();
    if (!org) {
        return FText.empty() ? ETranslationAvailability::translation_unavailable
                             : ETranslationAvailability::translation_available;
    }
    ETranslationAvailability candidate = ETranslationAvailability::translation_available;
    if (Frevision < org->revision()) {
        if (FText.empty()) {
            return ETranslationAvailability::translation_unavailable;
        }
        candidate = ETranslationAvailability::translation_need_update;
    }
    return check_signature() ? candidate : ETranslationAvailability::translation_need_signature;
}

std::string TlocalisedItem::as_string() const {
    // Only an item without lines stands for the original: a translator's item that carries lines but no revision is
    // counted as translated, and shows what it counts.
    if (Frevision == 0 && FText.empty()) {
        const TOriginalItemRef org = original();
        return org ? org->as_string() : std::string();
    }
    if (FText.size() == 1) {
        return FText.front();
    }
    std::string text;
    for (const std::string& line : FText) {
        text += line;
        text += '\n';
    }
    return text;
}

void TlocalisedItem::set_as_string(std::string_view text) {
    const TOriginalItemRef org = original();
    if (text.empty()) {
        FText.clear();
    } else if (org && org->is_array()) {
        FText = split_text_lines(text);
    } else {
        FText = {std::string(text)};
    }
}

std::string TlocalisedItem::GetLine(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < FText.size() ? FText[index] : std::string();
}

void TlocalisedItem::SetLine(int index, std::string value) {
    if (index < 0) {
        return;
    }
    if (FText.size() <= static_cast<std::size_t>(index)) {
        FText.resize(static_cast<std::size_t>(index) + 1);
    }
    FText[index] = std::move(value);
}

std::string TlocalisedItem::format_text(FormatArgs params) const {
    return vformat_text(as_string(), params);
}

std::optional<std::string> TlocalisedItem::find_value(std::string_view key) const {
    for (const std::string& line : FText) {
        const std::size_t equal = line.find('=');
        if (equal != std::string::npos && equals_nocase(trim(std::string_view(line).substr(0, equal)), key)) {
            return std::string(trim(std::string_view(line).substr(equal + 1)));
        }
    }
    return std::nullopt;
}

bool TlocalisedItem::is_signed(const TOriginalItem& org, std::string& key) const {
    if (!org.flags().contains(ETranslationFlag::tf_sensitive)) {
        return false;
    }
    const ITranslationParserRef parser = get_translation_parser();
    if (!parser) {
        return false;
    }
    key = parser->sensitive_key();
    return true;
}

bool TlocalisedItem::check_signature() const {
    const TOriginalItemRef org = original();
    std::string key;
    if (!org || !is_signed(*org, key)) {
        return true;
    }
    if (FSignature.empty()) {
        return false;
    }
    const TBytes mac = hmac("sha1", bytes_of(key), bytes_of(joined(FText)));
    return equals_nocase(bytes_to_hex(mac), FSignature);
}

void TlocalisedItem::update_signature() {
    const TOriginalItemRef org = original();
    std::string key;
    if (org && is_signed(*org, key)) {
        FSignature = bytes_to_hex(hmac("sha1", bytes_of(key), bytes_of(joined(FText))));
    }
}

void TlocalisedItem::apply_translation(TTranslationStats& stats) const {
    const TOriginalItemRef org = original();
    if (!org) {
        ++stats.orphan_translation;
        return;
    }
    switch (avail()) {
        case ETranslationAvailability::translation_need_update:
        case ETranslationAvailability::translation_available:
            ++stats.available_count;
            break;
        case ETranslationAvailability::translation_need_signature:
            ++stats.need_signature_count;
            break;
        default:
            ++stats.unavailable_count;
            break;
    }
    bool carried = false;
    bool any_bound = false;
    for (const TOriginalReferenceRef& ref : org->references()) {
        carried = carried || ref->source() == ESourceReference::lss_component ||
                  ref->source() == ESourceReference::lss_stylebook;
        if (const IReflectedObjectRef instance = ref->instance()) {
            any_bound = true;
            if (apply_translation_to_instance(instance, ref->prop_name())) {
                ++stats.applied_reference_count;
            } else {
                ++stats.failed_reference_count;
            }
        }
    }
    if (!any_bound && carried) {
        ++stats.unreferenced_original;
    }
}

std::vector<std::string> TlocalisedItem::usable_lines(const TOriginalItem& org) const {
    return has_translation() ? FText : org.as_array();
}

bool TlocalisedItem::apply_translation_to_instance(const IReflectedObjectRef& object,
                                                   std::string_view prop_name) const {
    const TOriginalItemRef org = original();
    if (!org || !object) {
        return false;
    }
    std::string_view name = prop_name;
    const IReflectedObjectRef owner = walk_to_owner(object, name);
    if (!owner) {
        return false;
    }
    const auto current = owner->get_property(name);
    if (!current) {
        return false;
    }
    const bool usable = has_translation();
    const std::string text = usable ? as_string() : org->as_string();
    if (std::holds_alternative<std::string>(*current)) {
        return owner->set_property(name, text);
    }
    if (const auto* lines = std::get_if<std::vector<std::string>>(&*current)) {
        std::vector<std::string> chosen = usable_lines(*org);
        std::vector<std::string> updated = *lines;
        if (org->flags().contains(ETranslationFlag::tf_html)) {
            updated = split_text_lines(text);
        } else {
            for (std::size_t i = 0; i < updated.size() && i < chosen.size(); ++i) {
                updated[i] = chosen[i];
            }
        }
        return owner->set_property(name, updated);
    }
    if (const auto* nested = std::get_if<IReflectedObjectRef>(&*current)) {
        if (!*nested || (*nested)->class_name() != "TFont") {
            return false;
        }
        // Font lines are "Family=...", "Size=...", "Style=[...]"; an unusable translation restores the original.
        TlocalisedItem source(FParent, org);
        source.FText = usable_lines(*org);
        for (const std::string& property : (*nested)->property_names()) {
            if (const auto value = source.find_value(property)) {
                (*nested)->set_property(property, *value);
            }
        }
        return true;
    }
    return false;
}

JsonObject TlocalisedItem::build_json(bool all_infos) const {
    JsonObject js;
    if (const TOriginalItemRef org = original()) {
        if (all_infos) {
            js["orig"] = org->build_json(true);
        } else {
            js["otid"] = org->id();
        }
    }
    if (Frevision != 0) {
        js["revn"] = Frevision;
    }
    if (Fquality != 0) {
        js["q"] = Fquality;
    }
    js["trad"] = to_json_array(FText);
    if (!FSignature.empty()) {
        js["sign"] = FSignature;
    }
    return js;
}

std::int32_t TlocalisedItem::load_json(const JsonValue* src) {
    if (src == nullptr || !src->is_object()) {
        return -1;
    }
    const JsonView js(*src);
    std::int32_t usable = 0;
    if (js["orig"].is_object()) {
        // The item brings its own original; it is not one of the program's, so nothing else reaches it.
        Fembedded = TOriginalItem::CreateFromJSON(js["orig"].copy(), false);
        FOriginal = Fembedded;
        usable = Fembedded->string_count();
    } else {
        const auto parent = FParent.lock();
        const TOriginalItemRef org = parent ? parent->FindOriginalByID(js["otid"].text()) : nullptr;
        FOriginal = org;
        usable = org ? org->string_count() : 0;
    }
    Frevision = js["revn"].integer();
    FText.clear();
    for (const std::string& line : js["trad"].texts()) {
        // A bare "&" is text: what cannot be decoded stays as it stands.
        const auto decoded = decode_entities(line, EHtmlDecodeMode::hdm_keep);
        FText.push_back(decoded.valid ? decoded.value : line);
    }
    FSignature = js["sign"].text();
    Fquality = js["q"].int32();
    return std::min(usable, static_cast<std::int32_t>(FText.size()));
}

void TlocalisedItem::clear() {
    FParent.reset();
    if (const TOriginalItemRef org = original()) {
        org->detach_translation(this);
    }
    FOriginal.reset();
    Fembedded.reset();
}

}  // namespace zorv
