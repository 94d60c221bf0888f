// Value texts into typed values, choices with aliases and numbers, and the lists of list arguments.

#include "downloader/settings/args_parser.convert.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/strings.hpp"
#include "core/base/utils.rtti.hpp"
#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "downloader/settings/args_parser.descriptor.hpp"
#include "downloader/settings/utils.tvalue.hpp"

namespace zorv {

namespace {

/// The tokens of a choice entry: its aliases.
[[nodiscard]] std::vector<std::string_view> choice_tokens(std::string_view entry) {
    return split(entry, " :;", EmptyPieces::drop);
}

/// The value that each token of the choices stands for, in order: a token that reads as a value sets the running
/// value, and each entry without a match moves it on by `step`.
template <class Value, class Read, class Step>
void walk_choices(const std::vector<std::string>& choices, Value start, Read read, Step step,
                  const std::function<bool(std::string_view token, Value value)>& visit) {
    Value v = start;
    for (const std::string& entry : choices) {
        for (const std::string_view token : choice_tokens(entry)) {
            if (const std::optional<Value> number = read(token)) {
                v = *number;
            }
            if (visit(token, v)) {
                return;
            }
        }
        v = step(v);
    }
}

template <class Value, class Read, class Step>
[[nodiscard]] std::optional<Value> choice_lookup(const std::vector<std::string>& choices, std::string_view text,
                                                 Value start, Read read, Step step) {
    std::optional<Value> found;
    walk_choices<Value>(choices, start, read, step, [&](std::string_view token, Value v) {
        if (token == text) {
            found = v;
        }
        return found.has_value();
    });
    return found;
}

/// Whether `value` is one that the choices stand for.
template <class Value, class Read, class Step>
[[nodiscard]] bool among_choices(const std::vector<std::string>& choices, Value value, Value start, Read read,
                                 Step step) {
    bool found = false;
    walk_choices<Value>(choices, start, read, step, [&](std::string_view, Value v) {
        found = v == value;
        return found;
    });
    return found;
}

const auto read_int64 = [](std::string_view token) { return parse_integer<std::int64_t>(token); };
const auto read_double = [](std::string_view token) { return parse_double(token); };

[[nodiscard]] bool within(const std::optional<TArgValueLimits>& limits, double value) {
    return !limits || (value >= limits->min && value <= limits->max);
}

[[nodiscard]] std::string limits_text(const TArgValueLimits& limits) {
    return float_to_text(limits.min) + ".." + float_to_text(limits.max);
}

}  // namespace

const TTypeInfo& argument_list_type(EArgumentValueType type) {
    switch (type) {
        case avt_int:
            return type_info_of<std::vector<std::int64_t>>();
        case avt_float:
            return type_info_of<std::vector<double>>();
        case avt_bool:
            return type_info_of<TArgBoolList>();
        default:
            return type_info_of<std::vector<std::string>>();
    }
}

TValue argument_empty_list(EArgumentValueType type) {
    return TValue(argument_list_type(type));
}

namespace {

template <class Element>
bool append_to(TValue& list, std::optional<Element> item) {
    if (!item) {
        return false;
    }
    std::vector<Element> items;
    if (!list.empty()) {
        const std::vector<Element>* existing = list.get_if<std::vector<Element>>();
        if (existing == nullptr) {
            return false;
        }
        items = *existing;
    }
    items.push_back(std::move(*item));
    list = TValue::from(items);
    return true;
}

}  // namespace

bool argument_list_append(TValue& list, const TValue& item, EArgumentValueType type) {
    if (item.empty()) {
        return true;
    }
    if (!list.empty() && list.type() != &argument_list_type(type)) {
        return false;
    }
    switch (type) {
        case avt_int:
            return append_to<std::int64_t>(list, tvalue_to_ordinal(item));
        case avt_float:
            return append_to<double>(list, tvalue_to_double(item));
        case avt_bool: {
            const std::optional<bool> value = tvalue_to_bool(item);
            return append_to<std::uint8_t>(list, value ? std::optional<std::uint8_t>(*value) : std::nullopt);
        }
        default:
            return append_to<std::string>(list, std::optional(tvalue_as_text(item)));
    }
}

bool TArgumentDescriptor::TryStringToValue(std::string_view src, TValue& target) {
    if (src.empty()) {
        target = TValue();
        return true;
    }
    const std::vector<std::string>& choices = NmArgDesc.choices;
    const auto not_among_choices = [&] {
        const std::string listed =
            choices.empty() && NmArgDesc.limits ? limits_text(*NmArgDesc.limits) : join(choices, ",");
        log_error("%s: value \"%s\" is not in the possible choices {%s}", Foption_last, src, listed);
        return false;
    };
    const std::string text(src);
    switch (NmArgDesc.value_type) {
        case avt_none:
        case avt_string: {
            target = TValue::from(text);
            const bool chosen =
                choices.empty() || std::any_of(choices.begin(), choices.end(), [src](const std::string& entry) {
                    const std::vector<std::string_view> tokens = choice_tokens(entry);
                    return std::find(tokens.begin(), tokens.end(), src) != tokens.end();
                });
            return chosen || not_among_choices();
        }
        case avt_url: {
            target = TValue::from(text);
            const auto parsed = boost::urls::parse_uri(src);
            if (!parsed) {
                log_error("%s: value is not a URL. %s", src, parsed.error().message());
                return false;
            }
            if (!parsed->has_authority() || parsed->host().empty()) {
                log_error("%s: value is not a URL. %s", src, "The address has no host");
                return false;
            }
            return true;
        }
        case avt_int: {
            const auto step = [](std::int64_t v) { return v + 1; };
            std::optional<std::int64_t> number = parse_integer<std::int64_t>(src);
            if (number) {
                // A number given directly must still be one of the choices' values.
                if (!choices.empty() && !among_choices<std::int64_t>(choices, *number, 0, read_int64, step)) {
                    return not_among_choices();
                }
            } else if (choices.empty()) {
                log_error("%s: value \"%s\" can't be converted to integer", Foption_last, src);
                return false;
            } else {
                number = choice_lookup<std::int64_t>(choices, src, 0, read_int64, step);
                if (!number) {
                    return not_among_choices();
                }
            }
            if (!within(NmArgDesc.limits, static_cast<double>(*number))) {
                return not_among_choices();
            }
            target = TValue::from(*number);
            return true;
        }
        case avt_float: {
            const auto step = [](double v) { return v + 1.0; };
            std::optional<double> number = parse_double(src);
            if (number) {
                if (!choices.empty() && !among_choices<double>(choices, *number, 0.0, read_double, step)) {
                    return not_among_choices();
                }
            } else if (choices.empty()) {
                log_error("%s: value \"%s\" can't be converted to float", Foption_last, src);
                return false;
            } else {
                number = choice_lookup<double>(choices, src, 0.0, read_double, step);
                if (!number) {
                    return not_among_choices();
                }
            }
            if (!std::isfinite(*number) || !within(NmArgDesc.limits, *number)) {
                return not_among_choices();
            }
            target = TValue::from(*number);
            return true;
        }
        case avt_bool: {
            std::optional<bool> value = parse_bool_text(src);
            if (!value) {
                if (choices.empty()) {
                    log_error("%s: value \"%s\" can't be converted to boolean", Foption_last, src);
                    return false;
                }
                value = choice_lookup<bool>(choices, src, false, parse_bool_text, [](bool v) { return !v; });
                if (!value) {
                    return not_among_choices();
                }
            }
            target = TValue::from(*value);
            return true;
        }
        case avt_rofile:
            target = TValue::from(text);
            if (!is_existing_file(text, true)) {
                log_error("%s: file \"%s\" not found or accessible", Foption_last, src);
                return false;
            }
            return true;
        case avt_rofolder:
            target = TValue::from(text);
            if (!directory_exists(text, true)) {
                log_error("%s: directory \"%s\" not found or accessible", Foption_last, src);
                return false;
            }
            return true;
        case avt_rwfile:
        case avt_rwfolder:
            target = TValue::from(text);
            return true;
    }
    return false;
}

}  // namespace zorv
