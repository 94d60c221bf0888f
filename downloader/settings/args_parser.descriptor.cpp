#include "downloader/settings/args_parser.descriptor.hpp"

#include <algorithm>

#include "downloader/settings/args_parser.convert.hpp"
#include "downloader/settings/args_parser.hpp"
#include "downloader/settings/utils.tvalue.hpp"

namespace zorv {

TArgumentDescriptor::TArgumentDescriptor(std::weak_ptr<TArgumentParser> parent) : NmParent(std::move(parent)) {}

bool TArgumentDescriptor::is_array() const {
    return NmArgDesc.action == aact_append || NmArgDesc.action == aact_append_const || NmArgDesc.action == aact_extend;
}

bool TArgumentDescriptor::is_present() const {
    if (!Fenabled || FBadValue || Foption_indexes.size() + Fvalue_indexes.size() == 0) {
        return false;
    }
    // "-o" last or "-o ''" gives no value: it overrides nothing.
    const bool takes_values = NmArgDesc.action == aact_store && NmArgDesc.nargs != 0;
    return !takes_values || Fhas_value;
}

std::string TArgumentDescriptor::ValueAsString() const {
    return tvalue_as_text(FArgValue);
}
std::vector<std::string> TArgumentDescriptor::ValueAsStringArray() const {
    return tvalue_as_list<std::string>(FArgValue, tvalue_as_text);
}
std::int64_t TArgumentDescriptor::ValueAsInt64() const {
    return tvalue_as_int64(FArgValue);
}
std::vector<std::int64_t> TArgumentDescriptor::ValueAsInt64Array() const {
    return tvalue_as_list<std::int64_t>(FArgValue, tvalue_as_int64);
}
bool TArgumentDescriptor::ValueAsBool() const {
    return tvalue_as_bool(FArgValue);
}
std::vector<bool> TArgumentDescriptor::ValueAsBoolArray() const {
    return tvalue_as_list<bool>(FArgValue, tvalue_as_bool);
}
double TArgumentDescriptor::ValueAsFloat() const {
    return tvalue_as_double(FArgValue);
}
std::vector<double> TArgumentDescriptor::ValueAsFloatArray() const {
    return tvalue_as_list<double>(FArgValue, tvalue_as_double);
}

bool TArgumentDescriptor::InitArgument(const TArgDescriptorRec& desc) {
    if (desc.options.empty() && desc.name.empty()) {
        return false;
    }
    NmArgDesc = desc;
    return true;
}

bool TArgumentDescriptor::init_common(EArgumentAction aaction, std::int32_t anargs, EArgumentValueType avalue_type,
                                      const TTypeInfo* avalue_typinfo, std::string_view ahelp,
                                      std::vector<std::string> achoices, std::string_view aconst_value,
                                      std::string_view adefault_value, bool ais_required, bool ais_deprecated,
                                      std::string_view ametavar) {
    NmArgDesc.action = aaction;
    NmArgDesc.nargs = anargs;
    NmArgDesc.value_type = avalue_type;
    NmArgDesc.type_info = avalue_typinfo;
    NmArgDesc.choices = std::move(achoices);
    NmArgDesc.is_required = ais_required;
    NmArgDesc.help = ahelp;
    NmArgDesc.metavar = ametavar;
    NmArgDesc.is_deprecated = ais_deprecated;
    if (!TryStringToValue(aconst_value, NmArgDesc.const_value)) {
        throw EArgumentException(self(), "Can't map \"%s\" to const_value", make_format_args(aconst_value));
    }
    if (!TryStringToValue(adefault_value, NmArgDesc.default_value)) {
        throw EArgumentException(self(), "Can't map \"%s\" to default_value", make_format_args(adefault_value));
    }
    return true;
}

bool TArgumentDescriptor::InitArgument(std::string_view aname, EArgumentAction aaction, std::int32_t anargs,
                                       EArgumentValueType avalue_type, const TTypeInfo* avalue_typinfo,
                                       std::string_view ahelp, std::vector<std::string> achoices,
                                       std::string_view aconst_value, std::string_view adefault_value,
                                       bool ais_required, bool ais_deprecated, std::string_view ametavar) {
    if (!NmArgDesc.name.empty() || aname.empty()) {
        return false;
    }
    NmArgDesc.name = aname;
    NmArgDesc.options.clear();
    return init_common(aaction, anargs, avalue_type, avalue_typinfo, ahelp, std::move(achoices), aconst_value,
                       adefault_value, ais_required, ais_deprecated, ametavar);
}

bool TArgumentDescriptor::InitArgument(std::vector<std::string> aoptions, EArgumentAction aaction, std::int32_t anargs,
                                       EArgumentValueType avalue_type, const TTypeInfo* avalue_typinfo,
                                       std::string_view ahelp, std::vector<std::string> achoices,
                                       std::string_view aconst_value, std::string_view adefault_value,
                                       bool ais_required, bool ais_deprecated, std::string_view ametavar) {
    if (!NmArgDesc.options.empty() || aoptions.empty()) {
        return false;
    }
    NmArgDesc.options = std::move(aoptions);
    NmArgDesc.name.clear();
    return init_common(aaction, anargs, avalue_type, avalue_typinfo, ahelp, std::move(achoices), aconst_value,
                       adefault_value, ais_required, ais_deprecated, ametavar);
}

bool TArgumentDescriptor::AddIncompatible(const IArgumentManagerRef& arg) {
    const auto same = [&arg](const std::weak_ptr<IArgumentManager>& known) { return known.lock() == arg; };
    if (!arg || std::any_of(FIncompatibles.begin(), FIncompatibles.end(), same)) {
        return false;
    }
    FIncompatibles.push_back(arg);
    arg->AddIncompatible(self());
    return true;
}

bool TArgumentDescriptor::RemoveIncompatible(const IArgumentManagerRef& arg) {
    const auto same = [&arg](const std::weak_ptr<IArgumentManager>& known) { return known.lock() == arg; };
    const auto found = std::find_if(FIncompatibles.begin(), FIncompatibles.end(), same);
    if (!arg || found == FIncompatibles.end()) {
        return false;
    }
    FIncompatibles.erase(found);
    arg->RemoveIncompatible(self());
    return true;
}

void TArgumentDescriptor::Clear() {
    FIncompatibles.clear();
    NmArgDesc = {};
    Foption_indexes.clear();
    Fvalue_indexes.clear();
    Fvalues_since_option = 0;
    Fhas_value = false;
    FArgValue = {};
}

void TArgumentDescriptor::ParsePrepare() {
    Foption_indexes.clear();
    Fvalue_indexes.clear();
    Fvalues_since_option = 0;
    Fhas_value = false;
    FBadValue = false;
    const TValue& start = NmArgDesc.default_value;
    switch (NmArgDesc.action) {
        case aact_store_true:
            FArgValue = TValue::from(!start.empty() && tvalue_as_bool(start));
            break;
        case aact_store_false:
            FArgValue = TValue::from(start.empty() || tvalue_as_bool(start));
            break;
        case aact_count:
            FArgValue = start.empty() ? TValue::from(std::int32_t{0}) : TValue::from(tvalue_as_int64(start));
            break;
        default:
            FArgValue = start;
            break;
    }
}

bool TArgumentDescriptor::ParseCanReceiveValue() const {
    const std::int32_t n = NmArgDesc.nargs;
    const auto k = static_cast<std::int32_t>(Fvalue_indexes.size());
    switch (NmArgDesc.action) {
        case aact_store:
            return n < 0 || ValueCountSinceLastOption() < n;
        case aact_append:
        case aact_extend:
            if (n == nargs_optional || n == 1) {
                return k == 0;
            }
            return n < 0 || n == 0 || k < n;
        default:
            return false;
    }
}

std::int32_t TArgumentDescriptor::ValueCountSinceLastOption() const {
    return Foption_indexes.empty() ? 0 : Fvalues_since_option;
}

bool TArgumentDescriptor::ParseOption(std::int32_t index, std::string_view option_arg) {
    Foption_last = option_arg;
    Foption_indexes.push_back(index);
    Fvalues_since_option = 0;
    bool value_set = true;
    switch (NmArgDesc.action) {
        case aact_store_const:
            FArgValue = NmArgDesc.const_value;
            break;
        case aact_store_true:
            FArgValue = TValue::from(true);
            break;
        case aact_store_false:
            FArgValue = TValue::from(false);
            break;
        case aact_append:
            // Each occurrence starts the list again; one without values gives the empty list.
            FArgValue = argument_empty_list(NmArgDesc.value_type);
            Fvalue_indexes.clear();
            value_set = false;
            break;
        case aact_append_const:
            if (!argument_list_append(FArgValue, NmArgDesc.const_value, NmArgDesc.value_type)) {
                log_error("Impossible to add const_value to array of values");
            }
            break;
        case aact_count:
            FArgValue = TValue::from(static_cast<std::int64_t>(Foption_indexes.size()));
            break;
        case aact_extend:
            if (FArgValue.empty()) {
                FArgValue = argument_empty_list(NmArgDesc.value_type);
            }
            value_set = false;
            break;
        case aact_store:
            value_set = false;
            break;
    }
    if (value_set) {
        notify_related(index);
    }
    if (FParseCB) {
        FParseCB(self(), index);
    }
    return true;
}

bool TArgumentDescriptor::append_value(std::int32_t index, const TValue& item, std::string_view shown) {
    // The capacity counts the values before this one.
    const bool can_take = ParseCanReceiveValue();
    Fvalue_indexes.push_back(index);
    ++Fvalues_since_option;
    if (!can_take) {
        FBadValue = true;
        log_error("Argument %s can't accept value #%d (%s)", NmArgDesc.OptShortest(false), index, shown);
        return false;
    }
    if (!argument_list_append(FArgValue, item, NmArgDesc.value_type)) {
        FBadValue = true;
        log_error("Argument %s can't append/extend value #%d (%s)", NmArgDesc.OptShortest(false), index, shown);
    }
    return true;
}

void TArgumentDescriptor::after_value(std::int32_t index, bool accepted) {
    if (accepted) {
        notify_related(index);
    }
    if (FParseCB) {
        FParseCB(self(), index);
    }
}

bool TArgumentDescriptor::ParseValue(std::int32_t index, std::string_view value_arg) {
    bool accepted = false;
    switch (NmArgDesc.action) {
        case aact_store:
            Fvalue_indexes.push_back(index);
            ++Fvalues_since_option;
            if (TryStringToValue(value_arg, FArgValue)) {
                Fhas_value = !FArgValue.empty();
            } else {
                FBadValue = true;
            }
            accepted = true;
            break;
        case aact_append:
        case aact_extend: {
            TValue item;
            if (TryStringToValue(value_arg, item)) {
                accepted = append_value(index, item, value_arg);
            } else {
                // A refused text still counts as one of the values.
                accepted = append_value(index, TValue(), value_arg);
                FBadValue = true;
            }
            break;
        }
        default:
            Fvalue_indexes.push_back(index);
            break;
    }
    after_value(index, accepted);
    return accepted;
}

bool TArgumentDescriptor::ParseTValue(std::int32_t index, const TValue& value) {
    bool accepted = false;
    switch (NmArgDesc.action) {
        case aact_store:
            Fvalue_indexes.push_back(index);
            ++Fvalues_since_option;
            FArgValue = value;
            Fhas_value = !value.empty();
            accepted = true;
            break;
        case aact_append:
        case aact_extend:
            accepted = append_value(index, value, tvalue_as_text(value));
            break;
        default:
            break;
    }
    after_value(index, accepted);
    return accepted;
}

bool TArgumentDescriptor::UpdateFromRelated(std::int32_t index, const IArgumentManagerRef& related) {
    return related && ParseTValue(index, related->arg_value());
}

bool TArgumentDescriptor::HasRelated(IArgumentManagerRef& related) const {
    related = nullptr;
    const std::shared_ptr<TArgumentParser> parser = NmParent.lock();
    return !NmArgDesc.related.empty() && parser && parser->FindOption(NmArgDesc.related, related);
}

void TArgumentDescriptor::notify_related(std::int32_t index) {
    if (IArgumentManagerRef related; HasRelated(related) && related.get() != this) {
        related->UpdateFromRelated(index, self());
    }
}

void TArgumentDescriptor::ParseCompleted() {
    if (NmArgDesc.is_required && !is_present()) {
        log_error("Required argument %s is not present", NmArgDesc.FormatShortestOption());
    }
}

void TArgumentDescriptor::log_error(std::string_view format, FormatArgs args) const {
    if (const std::shared_ptr<TArgumentParser> parser = NmParent.lock()) {
        parser->log_error(format, args);
    }
}

}  // namespace zorv
