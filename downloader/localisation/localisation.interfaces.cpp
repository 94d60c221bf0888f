#include "downloader/localisation/localisation.interfaces.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "core/base/core_interfaces.hpp"
#include "core/locale/iso639_core.catalogue.hpp"
#include "core/locale/iso639_core.system.hpp"

namespace zorv {

namespace {

struct ParserSlot {
    std::shared_mutex lock;
    ITranslationParserRef parser;
};

ParserSlot& parser_slot() {
    static ParserSlot slot;
    return slot;
}

constexpr double one_millisecond = 1.0 / milliseconds_per_day;

std::string short_date(TDateTime value) {
    return user_short_date(value);
}

}  // namespace

ETranslationComparisonResult TTranslationAvailable::compare(const TTranslationAvailable& src,
                                                            bool include_source) const {
    if (lang != src.lang || (include_source && source != src.source)) {
        return ETranslationComparisonResult::txc_different;
    }
    const double delta = src.timestamp - timestamp;
    if (std::abs(delta) < one_millisecond) {
        return ETranslationComparisonResult::txc_same;
    }
    return delta < 0 ? ETranslationComparisonResult::txc_older : ETranslationComparisonResult::txc_newer;
}

double TTranslationAvailable::completion() const {
    if (or_count == 0) {
        return 0;
    }
    return std::clamp(static_cast<double>(tx_count) / or_count, 0.0, 1.0);
}

std::string TTranslationAvailable::get_key() const {
    if (!lang) {
        return {};
    }
    switch (source) {
        case ETranslationSource::txsrc_resource:
            return lang->language_code() + "|resource";
        case ETranslationSource::txsrc_local_file:
            return lang->language_code() + "|local";
        case ETranslationSource::txsrc_online:
            return lang->language_code() + "|" + (channel.empty() ? std::string("public") : channel);
    }
    return {};
}

bool TTranslationAvailable::is_public() const {
    return source != ETranslationSource::txsrc_online || channel.empty() || channel == "public";
}

std::int32_t TTranslationAvailable::get_score() const {
    std::int32_t weight = 0x40000;
    switch (source) {
        case ETranslationSource::txsrc_resource:
            weight = 0x30000;
            break;
        case ETranslationSource::txsrc_local_file:
            weight = 0x20000;
            break;
        case ETranslationSource::txsrc_online:
            weight = is_public() ? 0x10000 : 0;
            break;
    }
    return weight + (lang ? lang->sort_id() : 0xF000);
}

std::string TTranslationAvailable::get_display_text() const {
    const std::string language = lang ? lang->lang_loc() : std::string();
    const std::string country = lang ? lang->country_loc() : std::string();
    const double percent = completion() * 100;
    switch (source) {
        case ETranslationSource::txsrc_resource:
            return translate_fmt("%s,%s (internal) - %s - %.1f%%", language, country, short_date(timestamp), percent);
        case ETranslationSource::txsrc_local_file:
            return translate_fmt("%s,%s (local) - %s - %.1f%%", language, country, short_date(timestamp), percent);
        case ETranslationSource::txsrc_online:
            if (!is_public()) {
                return translate_fmt("%s (%s) - %s", language, channel, user_short_date(timestamp, true));
            }
            return translate_fmt("%s,%s (public) - %s - %.1f%%", language, country, short_date(timestamp), percent);
    }
    return {};
}

ITranslationParserRef get_translation_parser() {
    ParserSlot& slot = parser_slot();
    const std::shared_lock lock(slot.lock);
    return slot.parser;
}

void set_translation_parser(ITranslationParserRef& parser) {
    ParserSlot& slot = parser_slot();
    const std::unique_lock lock(slot.lock);
    if (slot.parser) {
        parser = slot.parser;
    } else {
        slot.parser = parser;
    }
}

bool clear_translation_parser() {
    ITranslationParserRef former;
    {
        ParserSlot& slot = parser_slot();
        const std::unique_lock lock(slot.lock);
        former = std::move(slot.parser);
        slot.parser.reset();
    }
    return former != nullptr;  // released outside the lock: its destructor may call back
}

bool get_current_locale(ILocaleRef& locale) {
    if (const ITranslationParserRef parser = get_translation_parser()) {
        if (const ITranslationRef current = parser->current()) {
            if (ILocaleRef found = current->locale()) {
                locale = std::move(found);
                return true;
            }
        }
    }
    const auto international = iso639_core::get_international();
    locale = international ? international->user_default() : nullptr;
    return false;
}

}  // namespace zorv
