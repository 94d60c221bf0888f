#pragma once

// The two value classes of a setting: the immutable snapshot, and the working copy of one edit cycle, which keeps
// the value it started from. Also the text finder over an array's elements, their enumerator and the questions on
// array types.

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "downloader/settings/appsettings.core.hpp"
#include "downloader/settings/utils.tvalue.hpp"

namespace zorv {

class TAppSettingValueReadWrite;

class TAppSettingValueReadOnly : public virtual IAppSettingValueReadOnly,
                                 public std::enable_shared_from_this<TAppSettingValueReadOnly> {
public:
    struct Private {};
    TAppSettingValueReadOnly(Private, const IAppSettingInternalRef& setting);

    /// `value` as it is.
    [[nodiscard]] static IAppSettingValueReadOnlyRef Create(const IAppSettingInternalRef& setting, const TValue& value);
    /// The preset's default, or the empty value; the command line is not consulted.
    [[nodiscard]] static IAppSettingValueReadOnlyRef CreateWithDefault(const IAppSettingInternalRef& setting);
    /// The stored member when it reads, else the default; then the command-line argument overrides it.
    [[nodiscard]] static IAppSettingValueReadOnlyRef CreateFromJSON(const IAppSettingInternalRef& setting,
                                                                    const JsonObject* json);
    [[nodiscard]] static IAppSettingValueReadOnlyRef CreateFromRW(const TAppSettingValueReadWrite& edit);
    [[nodiscard]] static IAppSettingValueReadOnlyRef Clone(const IAppSettingValueReadOnlyRef& value);

    [[nodiscard]] IAppSettingRef setting() const override;
    [[nodiscard]] const TTypeInfo* value_datatype() const override { return Nmvalue_datatype; }
    [[nodiscard]] EAppValueArrayType value_arraytype() const override { return Nmvalue_arraytype; }
    [[nodiscard]] TBytes as_binary() const override;
    [[nodiscard]] bool as_boolean() const override;
    [[nodiscard]] TDateTime as_date() const override { return as_float(); }
    [[nodiscard]] double as_float() const override;
    [[nodiscard]] std::int64_t as_integer() const override;
    [[nodiscard]] std::string as_string() const override;
    [[nodiscard]] std::vector<std::string> as_string_array() const override;
    [[nodiscard]] TValue as_tvalue() const override { return get_value(); }
    [[nodiscard]] std::uint64_t as_unsigned() const override;
    [[nodiscard]] std::uint64_t as_bitmask() const override;
    [[nodiscard]] bool is_array() const override { return is_array_kind(Nmvalue.kind()); }
    [[nodiscard]] std::int32_t array_length() const override;
    [[nodiscard]] bool is_default() const override { return Nmis_default; }
    [[nodiscard]] std::string value_separator() const override;
    void set_value_separator(std::string_view value) override;
    [[nodiscard]] EAppSettingAcceptState accept_state() const override { return Faccept_state; }
    void set_accept_state(EAppSettingAcceptState value) override { Faccept_state = value; }
    [[nodiscard]] bool compare(const IAppSettingValueReadOnlyRef& value, bool strict_compare) const override;
    [[nodiscard]] bool have_finder(IAppSettingValueFinderRef& finder) const override;
    bool array_get_value(std::int32_t index, TValue& value) const override;
    [[nodiscard]] bool array_value_is_equal(std::int32_t index, const TValue& value) const override;
    [[nodiscard]] std::vector<TValue> get_values() const override;
    [[nodiscard]] const std::vector<std::string>* string_list() const override;

    virtual bool load_default();

protected:
    static constexpr auto valueset_ok = EAppSettingValueSetResult::valueset_ok;
    static constexpr auto valueset_nochange = EAppSettingValueSetResult::valueset_nochange;
    static constexpr auto valueset_warn = EAppSettingValueSetResult::valueset_warn;
    static constexpr auto valueset_reject = EAppSettingValueSetResult::valueset_reject;
    static constexpr auto valueset_badtype = EAppSettingValueSetResult::valueset_badtype;
    static constexpr auto valueset_badindex = EAppSettingValueSetResult::valueset_badindex;

    /// The value that the typed getters read: the edit value of a working copy.
    [[nodiscard]] virtual TValue get_value() const { return Nmvalue; }
    void default_test();
    /// Takes the source's type, separator, state and value: what a clone shares with its original.
    void copy_from(const TAppSettingValueReadOnly& source);

    std::weak_ptr<IAppSettingInternal> Nmsetting;
    const TTypeInfo* Nmvalue_datatype = nullptr;
    EAppValueArrayType Nmvalue_arraytype = EAppValueArrayType::arraytype_single;
    TValue Nmvalue;
    bool Nmis_default = false;
    mutable std::shared_mutex Fcache_lock;  ///< guards the separator and the finder, which readers may set
    mutable IAppSettingValueFinderRef FFinder;
    std::string Fvalue_separator = " ";
    EAppSettingAcceptState Faccept_state = EAppSettingAcceptState::acceptstate_ok;

    friend class TAppSettingValueReadWrite;
};

class TAppSettingValueReadWrite final : public TAppSettingValueReadOnly, public IAppSettingValueReadWrite {
public:
    TAppSettingValueReadWrite(Private, const IAppSettingInternalRef& setting);

    /// The edit starts from `value`, which becomes its initial value.
    [[nodiscard]] static std::shared_ptr<TAppSettingValueReadWrite> Clone(const IAppSettingValueReadOnlyRef& value);
    [[nodiscard]] static std::shared_ptr<TAppSettingValueReadWrite> CreateWithoutInitialValue(
        const IAppSettingInternalRef& setting);

    [[nodiscard]] std::int32_t array_length() const override;
    [[nodiscard]] std::vector<TValue> get_values() const override;
    bool array_get_value(std::int32_t index, TValue& value) const override;
    [[nodiscard]] const std::vector<std::string>* string_list() const override { return nullptr; }

    [[nodiscard]] bool is_changed() const override;
    [[nodiscard]] TBytes initial_as_binary() const override;
    [[nodiscard]] std::uint64_t initial_as_bitmask() const override;
    [[nodiscard]] bool initial_as_boolean() const override;
    [[nodiscard]] TDateTime initial_as_date() const override { return initial_as_float(); }
    [[nodiscard]] double initial_as_float() const override;
    [[nodiscard]] std::int64_t initial_as_integer() const override;
    [[nodiscard]] std::string initial_as_string() const override;
    [[nodiscard]] TValue initial_as_tvalue() const override { return Nmvalue; }
    [[nodiscard]] std::uint64_t initial_as_unsigned() const override;
    EAppSettingValueSetResult set_tvalue(const TValue& value, bool check_and_notify) override {
        return set_value(value, check_and_notify);
    }
    EAppSettingValueSetResult set_boolean(bool value, bool check_and_notify) override;
    EAppSettingValueSetResult set_integer(std::int64_t value, bool check_and_notify) override;
    EAppSettingValueSetResult set_unsigned(std::uint64_t value, bool check_and_notify) override;
    EAppSettingValueSetResult set_float(double value, bool check_and_notify) override;
    EAppSettingValueSetResult set_date(TDateTime value, bool check_and_notify) override;
    EAppSettingValueSetResult set_string(std::string_view value, bool check_and_notify) override;
    EAppSettingValueSetResult set_binary(TBytes value, bool check_and_notify) override;
    EAppSettingValueSetResult set_choice(const IOptionChoiceRef& choice, bool check_and_notify) override;
    EAppSettingValueSetResult set_choices(std::span<const IOptionChoiceRef> choices, bool check_and_notify) override;
    bool load_default() override;
    [[nodiscard]] IAppSettingValueReadOnlyRef create_current() const override;
    bool commit() override;
    bool array_initial_get_value(std::int32_t index, TValue& value) const override;
    EAppSettingValueSetResult array_insert_value(const TValue& value, std::int32_t index) override;
    EAppSettingValueSetResult array_set_value(std::int32_t index, const TValue& value) override;
    bool array_delete_value(std::int32_t index) override;
    std::int32_t array_delete_values(std::span<const std::int32_t> indexes, bool sorted_indexes) override;
    bool from_generic(const TValue& array) override;
    bool to_generic(TValue& array) const override;
    void load_initial() override;

    /// The edit value without the lock, for the snapshot that ends the cycle.
    [[nodiscard]] TValue edit_unlocked() const { return FEdit; }

protected:
    [[nodiscard]] TValue get_value() const override;

private:
    EAppSettingValueSetResult set_value(const TValue& value, bool check_and_notify);
    [[nodiscard]] std::vector<TValue> edit_elements() const;
    void store_elements(const std::vector<TValue>& elements);

    TValue FEdit;
    mutable std::shared_mutex FMrew;
};

class TAppSettingStringValueFinder final : public IAppSettingValueFinder {
public:
    explicit TAppSettingStringValueFinder(const IAppSettingValueReadOnlyRef& value);
    [[nodiscard]] bool have_value(std::string_view key) const override;
    bool find_value(std::string_view key, TValue& value) const override;

private:
    std::unordered_map<std::string, std::int32_t> Fdict;
    std::weak_ptr<IAppSettingValueReadOnly> NMValue;
};

/// The elements of a value in order; nothing for a value that is no array.
class TValueEnumerator {
public:
    explicit TValueEnumerator(TValue value);
    bool MoveNext();
    [[nodiscard]] TValue Current() const;

private:
    TValue FValue;
    std::int32_t Findex = -1;
    std::int32_t Fcount = 0;
};

/// Reads and writes the elements of an array whose type is known only at run time, through the type registry. The
/// type questions need no instance; the defaults of the rest refuse, and a subclass says what it takes.
class TGenericArray {
public:
    TGenericArray() = default;
    TGenericArray(const TGenericArray&) = default;
    TGenericArray& operator=(const TGenericArray&) = default;
    virtual ~TGenericArray() = default;

    /// The element type that a dynamic array type records; null for any other type or when none is recorded.
    [[nodiscard]] static const TTypeInfo* GetDynArrayElType(const TTypeInfo& type) noexcept;
    /// A static array: its element type, when recorded. A dynamic array: `GetDynArrayElType`, which may be null.
    /// Nothing for any other type, and for a static array that records no element type.
    [[nodiscard]] static std::optional<const TTypeInfo*> GetArrayElementType(const TTypeInfo& type) noexcept;

    /// False: nothing is taken.
    virtual bool FromValue(const TValue& value);
    /// The Boolean false.
    [[nodiscard]] virtual TValue ToValue() const;
    /// False for every type.
    [[nodiscard]] virtual bool IsType(const TTypeInfo& type) const;
    virtual bool get_item(std::int32_t index, TValue& item) const = 0;
    virtual bool set_item(std::int32_t index, const TValue& item) = 0;

    /// The JSON library's own form of the object, which has no fields of its own: an empty object.
    [[nodiscard]] JsonObject ToJson() const;

    BOOST_DESCRIBE_CLASS(TGenericArray, (), (), (), ())
};

/// The elements of an array value as values of the element type.
[[nodiscard]] std::vector<TValue> tvalue_elements(const TValue& value);
/// An array value of `array_type` holding `elements`; the empty value when one has another type.
[[nodiscard]] TValue tvalue_array_of(const TTypeInfo& array_type, const std::vector<TValue>& elements);

}  // namespace zorv
