#pragma once

// The vocabulary of the command line: what an option does, the types of its values, the declaration of one argument,
// and the interfaces through which the settings and the main window read what the command line said.
//
// Values are `TValue`s. A parse produces these forms only: empty, `std::string`, `std::int32_t` (the start value 0 of
// a count), `std::int64_t`, `double`, `bool`, and `std::vector` of `std::int64_t`, `double`, `std::string`, or of
// `std::uint8_t` for Booleans (0 or 1).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/describe.hpp"
#include "core/base/exception.hpp"
#include "core/base/format.hpp"
#include "core/base/type_registry.hpp"

namespace zorv {

/// What an occurrence of one of the argument's options does, and whether values follow it.
ZORV_ENUM(EArgumentAction, std::uint8_t, "args_parser", aact_store, aact_store_const, aact_store_true, aact_store_false,
          aact_append, aact_append_const, aact_extend, aact_count);
using enum EArgumentAction;

/// The type of the value texts.
ZORV_ENUM(EArgumentValueType, std::uint8_t, "args_parser", avt_none, avt_string, avt_url, avt_int, avt_float, avt_bool,
          avt_rofile, avt_rwfile, avt_rofolder, avt_rwfolder);
using enum EArgumentValueType;

// Counts of values (`nargs`) below 0.
inline constexpr std::int32_t nargs_optional = -1;     ///< at most one value
inline constexpr std::int32_t nargs_any = -2;          ///< any number of values
inline constexpr std::int32_t nargs_one_or_more = -3;  ///< parsed as `nargs_any`; only the help text differs

/// The closed range that a number value must lie in.
struct TArgValueLimits {
    double min = 0;
    double max = 0;
};

/// The declaration of one argument.
struct TArgDescriptorRec {
    std::string name;                  ///< of a positional argument; empty for an option argument
    std::vector<std::string> options;  ///< with their prefix: "-o" short, "--target_folder" long
    std::string help;
    std::string metavar;  ///< the placeholder of the values in usage and help; empty: computed
    EArgumentAction action = aact_store;
    std::int32_t nargs = 0;
    TValue const_value;
    TValue default_value;
    EArgumentValueType value_type = avt_none;
    /// Allowed values. An entry holds aliases of one choice, separated by blanks, ":" or ";"; for numbers and
    /// Booleans a token that reads as one gives the choice its value.
    std::vector<std::string> choices;
    std::string incompatibility;  ///< not used by the parser
    std::string related;          ///< option text of the argument that takes over this argument's value
    bool is_required = false;
    bool is_deprecated = false;            ///< kept, not used by the parser
    const TTypeInfo* type_info = nullptr;  ///< the type that the caller reads; the parser never does
    /// Numbers outside are refused as "not in the possible choices". Set by the declaration from its setting.
    std::optional<TArgValueLimits> limits;

    /// The options that begin with "-"; without prefix, "--" or "-" is removed.
    [[nodiscard]] std::vector<std::string> Optoptions(bool remove_prefix) const;
    /// The options with one "-" (the second character is no "-").
    [[nodiscard]] std::vector<std::string> OptShortoptions(bool remove_prefix) const;
    /// The options that begin with "--".
    [[nodiscard]] std::vector<std::string> OptLongoptions(bool remove_prefix) const;
    /// The option with the fewest characters, the first on a tie; with `remove_prefix` every leading "-" is trimmed
    /// before lengths are compared. Empty without options.
    [[nodiscard]] std::string OptShortest(bool remove_prefix) const;
    [[nodiscard]] bool IsoptionOf(std::string_view arg) const;
    [[nodiscard]] bool IsShortoptionOf(std::string_view arg) const;
    [[nodiscard]] bool IsLongoptionOf(std::string_view arg) const;
    /// For the actions that take no value: the first short option (without "-") that `arg` begins with gives its
    /// length. False for every other action.
    [[nodiscard]] bool IsStartOf(std::string_view arg, std::int32_t& match_len) const;
    /// A long option (without "--") begins with `arg`, exactly; the whole option counts too.
    [[nodiscard]] bool IsAbbreviation(std::string_view arg) const;
    /// False for an empty text or one already listed.
    bool Addoption(std::string_view option);
    /// Removes the first equal entry.
    bool Removeoption(std::string_view option);

    // Texts of the help and usage output.
    /// The declared metavar, else one computed from the value type, the choices and the count of values.
    /// `include_type` has no effect.
    [[nodiscard]] std::string FormatMetavar(bool include_type, bool include_repeat, bool short_choice) const;
    /// "{a,b,c}": an entry of several tokens shows as its first word with `one_named`, else as "x|y".
    [[nodiscard]] std::string FormatChoices(bool one_named) const;
    /// "-o, --target_folder <rw folder>".
    [[nodiscard]] std::string FormatOptions() const;
    /// "[-o <rw folder>]"; without brackets when required.
    [[nodiscard]] std::string FormatShortestOption() const;
};

class IArgumentDescriptor;
class IArgumentManager;
using IArgumentDescriptorRef = std::shared_ptr<IArgumentDescriptor>;
using IArgumentManagerRef = std::shared_ptr<IArgumentManager>;

/// Called after each option occurrence and each value, with the argument and the parameter's index.
using TOptionParseCB = std::function<void(const IArgumentManagerRef& argument, std::int32_t index)>;

/// One declared argument, as the settings and the main window see it. After the parse, other threads may read it
/// and switch it off; nothing else changes then.
class IArgumentDescriptor {
public:
    virtual ~IArgumentDescriptor() = default;

    [[nodiscard]] virtual EArgumentAction action() const = 0;
    [[nodiscard]] virtual std::vector<std::string> choices() const = 0;
    [[nodiscard]] virtual TValue const_value() const = 0;
    [[nodiscard]] virtual TValue default_value() const = 0;
    [[nodiscard]] virtual std::string name() const = 0;
    [[nodiscard]] virtual std::string help() const = 0;
    [[nodiscard]] virtual bool is_deprecated() const = 0;
    [[nodiscard]] virtual bool is_required() const = 0;
    [[nodiscard]] virtual std::string metavar() const = 0;
    [[nodiscard]] virtual std::vector<std::string> options() const = 0;
    [[nodiscard]] virtual std::int32_t nargs() const = 0;
    [[nodiscard]] virtual EArgumentValueType value_type() const = 0;
    [[nodiscard]] virtual bool has_options() const = 0;
    [[nodiscard]] virtual bool is_positional() const = 0;
    [[nodiscard]] virtual TValue arg_value() const = 0;
    /// Append, append_const or extend.
    [[nodiscard]] virtual bool is_array() const = 0;
    /// Enabled, without a refused value, and given: an option occurrence or a value. A store argument that takes
    /// values needs a value that is not empty, so "-o" without a value overrides nothing.
    [[nodiscard]] virtual bool is_present() const = 0;
    [[nodiscard]] virtual std::string related() const = 0;
    virtual void set_related(std::string_view value) = 0;
    [[nodiscard]] virtual bool enabled() const = 0;
    /// Switched off once the caller has taken the value over; the value stays readable. Any thread may call it.
    virtual void set_enabled(bool value) = 0;
    /// Numbers outside `limits` are refused from the next conversion on, as values outside the choices are. The
    /// declaration sets them from the setting that the argument overrides.
    virtual void set_value_limits(const TArgValueLimits& limits) = 0;

    [[nodiscard]] virtual bool IsStartOf(std::string_view arg, std::int32_t& match_len) const = 0;
    [[nodiscard]] virtual bool IsAbbreviation(std::string_view arg) const = 0;
    [[nodiscard]] virtual std::string FormatMetavar(bool include_type, bool include_repeat,
                                                    bool short_choice) const = 0;
    [[nodiscard]] virtual std::string FormatChoices(bool one_named) const = 0;
    [[nodiscard]] virtual std::string FormatOptions() const = 0;
    [[nodiscard]] virtual std::string FormatShortestOption() const = 0;

    // Typed reads: an empty value reads as "", 0, false, 0.0 or the empty list; a single value as a list of one.
    [[nodiscard]] virtual std::string ValueAsString() const = 0;
    [[nodiscard]] virtual std::vector<std::string> ValueAsStringArray() const = 0;
    [[nodiscard]] virtual std::int64_t ValueAsInt64() const = 0;
    [[nodiscard]] virtual std::vector<std::int64_t> ValueAsInt64Array() const = 0;
    [[nodiscard]] virtual bool ValueAsBool() const = 0;
    [[nodiscard]] virtual std::vector<bool> ValueAsBoolArray() const = 0;
    [[nodiscard]] virtual double ValueAsFloat() const = 0;
    [[nodiscard]] virtual std::vector<double> ValueAsFloatArray() const = 0;
    virtual void ValueSet(const TValue& value) = 0;
};

/// What the parser does with an argument. Used on the parsing thread only.
class IArgumentManager : public IArgumentDescriptor {
public:
    /// Copies the declaration when it has an option or a name; nothing is converted.
    virtual bool InitArgument(const TArgDescriptorRec& desc) = 0;
    /// A positional argument. False when the descriptor has a name already or `aname` is empty. Raises
    /// `EArgumentException` when the const or default text does not convert.
    virtual bool InitArgument(std::string_view aname, EArgumentAction aaction, std::int32_t anargs,
                              EArgumentValueType avalue_type, const TTypeInfo* avalue_typinfo, std::string_view ahelp,
                              std::vector<std::string> achoices, std::string_view aconst_value,
                              std::string_view adefault_value, bool ais_required, bool ais_deprecated,
                              std::string_view ametavar) = 0;
    /// An option argument; false when it has options already or `aoptions` is empty.
    virtual bool InitArgument(std::vector<std::string> aoptions, EArgumentAction aaction, std::int32_t anargs,
                              EArgumentValueType avalue_type, const TTypeInfo* avalue_typinfo, std::string_view ahelp,
                              std::vector<std::string> achoices, std::string_view aconst_value,
                              std::string_view adefault_value, bool ais_required, bool ais_deprecated,
                              std::string_view ametavar) = 0;
    /// Change the declaration only; the parser's table of options stays as it is.
    virtual bool RemoveOption(std::string_view option) = 0;
    virtual bool AddOption(std::string_view option) = 0;
    /// The link stands on both sides. The parse does not consult it.
    virtual bool AddIncompatible(const IArgumentManagerRef& arg) = 0;
    virtual bool RemoveIncompatible(const IArgumentManagerRef& arg) = 0;

    /// Forgets the last parse and takes the start value from the default.
    virtual void ParsePrepare() = 0;
    [[nodiscard]] virtual bool ParseCanReceiveValue() const = 0;
    /// `option_arg` as written (within a group, without its "-").
    virtual bool ParseOption(std::int32_t index, std::string_view option_arg) = 0;
    virtual bool ParseValue(std::int32_t index, std::string_view value_arg) = 0;
    /// A value that is typed already: stored as it is, or appended to the list.
    virtual bool ParseTValue(std::int32_t index, const TValue& value) = 0;
    /// Takes `related`'s value as its own.
    virtual bool UpdateFromRelated(std::int32_t index, const IArgumentManagerRef& related) = 0;
    /// Logs a required argument that was not given.
    virtual void ParseCompleted() = 0;
    virtual void SetOptionParseCB(TOptionParseCB callback) = 0;
};

/// A refused declaration, or a value that no argument can take.
class EArgumentException : public Exception {
public:
    EArgumentException(IArgumentDescriptorRef desc, const std::string& message);
    EArgumentException(IArgumentDescriptorRef desc, std::string_view format, FormatArgs args);

    /// The argument concerned, or null.
    [[nodiscard]] const IArgumentDescriptorRef& Nmarg_desc() const noexcept { return Fdesc; }

private:
    IArgumentDescriptorRef Fdesc;
};

}  // namespace zorv
