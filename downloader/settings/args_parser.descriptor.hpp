#pragma once

// One argument of the command line: its declaration, the state of the last parse, and what it does with the options
// and values that the parser hands it. Its problems go to the parser's log.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "downloader/settings/args_parser.types.hpp"

namespace zorv {

class TArgumentParser;

class TArgumentDescriptor final : public IArgumentManager, public std::enable_shared_from_this<TArgumentDescriptor> {
public:
    /// `parent` receives the log entries; without one they are dropped.
    explicit TArgumentDescriptor(std::weak_ptr<TArgumentParser> parent);

    [[nodiscard]] const TArgDescriptorRec& declaration() const noexcept { return NmArgDesc; }

    [[nodiscard]] EArgumentAction action() const override { return NmArgDesc.action; }
    [[nodiscard]] std::vector<std::string> choices() const override { return NmArgDesc.choices; }
    [[nodiscard]] TValue const_value() const override { return NmArgDesc.const_value; }
    [[nodiscard]] TValue default_value() const override { return NmArgDesc.default_value; }
    [[nodiscard]] std::string name() const override { return NmArgDesc.name; }
    [[nodiscard]] std::string help() const override { return NmArgDesc.help; }
    [[nodiscard]] bool is_deprecated() const override { return NmArgDesc.is_deprecated; }
    [[nodiscard]] bool is_required() const override { return NmArgDesc.is_required; }
    [[nodiscard]] std::string metavar() const override { return NmArgDesc.metavar; }
    [[nodiscard]] std::vector<std::string> options() const override { return NmArgDesc.options; }
    [[nodiscard]] std::int32_t nargs() const override { return NmArgDesc.nargs; }
    [[nodiscard]] EArgumentValueType value_type() const override { return NmArgDesc.value_type; }
    [[nodiscard]] bool has_options() const override { return !NmArgDesc.options.empty(); }
    [[nodiscard]] bool is_positional() const override { return NmArgDesc.options.empty() && !NmArgDesc.name.empty(); }
    [[nodiscard]] TValue arg_value() const override { return FArgValue; }
    [[nodiscard]] bool is_array() const override;
    [[nodiscard]] bool is_present() const override;
    [[nodiscard]] std::string related() const override { return NmArgDesc.related; }
    void set_related(std::string_view value) override { NmArgDesc.related = value; }
    [[nodiscard]] bool enabled() const override { return Fenabled.load(std::memory_order_relaxed); }
    void set_enabled(bool value) override { Fenabled.store(value, std::memory_order_relaxed); }
    void set_value_limits(const TArgValueLimits& limits) override { NmArgDesc.limits = limits; }

    [[nodiscard]] bool IsStartOf(std::string_view arg, std::int32_t& match_len) const override {
        return NmArgDesc.IsStartOf(arg, match_len);
    }
    [[nodiscard]] bool IsAbbreviation(std::string_view arg) const override { return NmArgDesc.IsAbbreviation(arg); }
    [[nodiscard]] std::string FormatMetavar(bool include_type, bool include_repeat, bool short_choice) const override {
        return NmArgDesc.FormatMetavar(include_type, include_repeat, short_choice);
    }
    [[nodiscard]] std::string FormatChoices(bool one_named) const override {
        return NmArgDesc.FormatChoices(one_named);
    }
    [[nodiscard]] std::string FormatOptions() const override { return NmArgDesc.FormatOptions(); }
    [[nodiscard]] std::string FormatShortestOption() const override { return NmArgDesc.FormatShortestOption(); }

    [[nodiscard]] std::string ValueAsString() const override;
    [[nodiscard]] std::vector<std::string> ValueAsStringArray() const override;
    [[nodiscard]] std::int64_t ValueAsInt64() const override;
    [[nodiscard]] std::vector<std::int64_t> ValueAsInt64Array() const override;
    [[nodiscard]] bool ValueAsBool() const override;
    [[nodiscard]] std::vector<bool> ValueAsBoolArray() const override;
    [[nodiscard]] double ValueAsFloat() const override;
    [[nodiscard]] std::vector<double> ValueAsFloatArray() const override;
    void ValueSet(const TValue& value) override { FArgValue = value; }

    bool InitArgument(const TArgDescriptorRec& desc) override;
    bool InitArgument(std::string_view aname, EArgumentAction aaction, std::int32_t anargs,
                      EArgumentValueType avalue_type, const TTypeInfo* avalue_typinfo, std::string_view ahelp,
                      std::vector<std::string> achoices, std::string_view aconst_value, std::string_view adefault_value,
                      bool ais_required, bool ais_deprecated, std::string_view ametavar) override;
    bool InitArgument(std::vector<std::string> aoptions, EArgumentAction aaction, std::int32_t anargs,
                      EArgumentValueType avalue_type, const TTypeInfo* avalue_typinfo, std::string_view ahelp,
                      std::vector<std::string> achoices, std::string_view aconst_value, std::string_view adefault_value,
                      bool ais_required, bool ais_deprecated, std::string_view ametavar) override;
    bool RemoveOption(std::string_view option) override { return NmArgDesc.Removeoption(option); }
    bool AddOption(std::string_view option) override { return NmArgDesc.Addoption(option); }
    bool AddIncompatible(const IArgumentManagerRef& arg) override;
    bool RemoveIncompatible(const IArgumentManagerRef& arg) override;
    /// Always empty: the parse does not use the links.
    [[nodiscard]] std::vector<IArgumentManagerRef> incompatibles() const { return {}; }

    void ParsePrepare() override;
    [[nodiscard]] bool ParseCanReceiveValue() const override;
    bool ParseOption(std::int32_t index, std::string_view option_arg) override;
    bool ParseValue(std::int32_t index, std::string_view value_arg) override;
    bool ParseTValue(std::int32_t index, const TValue& value) override;
    bool UpdateFromRelated(std::int32_t index, const IArgumentManagerRef& related) override;
    void ParseCompleted() override;
    void SetOptionParseCB(TOptionParseCB callback) override { FParseCB = std::move(callback); }

    /// Empties the declaration, the links, the parse state and the value.
    void Clear();
    /// Converts a value text by the value type and the choices; an empty text gives the empty value. On failure the
    /// error is logged, and `target` holds the text for the text types and keeps its content for the others.
    bool TryStringToValue(std::string_view src, TValue& target);
    /// The argument that `related` names, when the parser knows it.
    bool HasRelated(IArgumentManagerRef& related) const;
    /// The values received since the last occurrence of one of the options; 0 for a positional argument.
    [[nodiscard]] std::int32_t ValueCountSinceLastOption() const;
    [[nodiscard]] const std::string& option_last() const noexcept { return Foption_last; }
    [[nodiscard]] bool has_bad_value() const noexcept { return FBadValue; }

private:
    bool init_common(EArgumentAction aaction, std::int32_t anargs, EArgumentValueType avalue_type,
                     const TTypeInfo* avalue_typinfo, std::string_view ahelp, std::vector<std::string> achoices,
                     std::string_view aconst_value, std::string_view adefault_value, bool ais_required,
                     bool ais_deprecated, std::string_view ametavar);
    /// Converts and appends one value of a list argument; false when the list cannot take it.
    bool append_value(std::int32_t index, const TValue& item, std::string_view shown);
    void after_value(std::int32_t index, bool accepted);
    void notify_related(std::int32_t index);
    void log_error(std::string_view format, FormatArgs args) const;
    template <class... Args>
    void log_error(std::string_view format, Args&&... args) const {
        log_error(format, FormatArgs(make_format_args(std::forward<Args>(args)...)));
    }
    /// Null while no shared pointer owns the descriptor.
    [[nodiscard]] IArgumentManagerRef self() { return weak_from_this().lock(); }

    std::weak_ptr<TArgumentParser> NmParent;
    TArgDescriptorRec NmArgDesc;
    std::vector<std::weak_ptr<IArgumentManager>> FIncompatibles;
    std::string Foption_last;
    std::vector<std::int32_t> Foption_indexes;
    std::vector<std::int32_t> Fvalue_indexes;
    // Indexes restart in each argument file, so values since the last occurrence are counted, not compared.
    std::int32_t Fvalues_since_option = 0;
    // Whether a value that is not empty was stored since the parse began (store arguments only).
    bool Fhas_value = false;
    TValue FArgValue;
    bool FBadValue = false;
    std::atomic<bool> Fenabled = true;
    TOptionParseCB FParseCB;
};

// The value conversions that the descriptors share.

/// The list type that the values of a list argument of type `type` gather in.
[[nodiscard]] const TTypeInfo& argument_list_type(EArgumentValueType type);
/// An empty list of that type.
[[nodiscard]] TValue argument_empty_list(EArgumentValueType type);
/// Appends `item` to the list `list`: nothing changes for an empty item (true); false when the list holds another
/// element type or the item does not convert to it.
bool argument_list_append(TValue& list, const TValue& item, EArgumentValueType type);

}  // namespace zorv
