#include "core/base/type_registry.hpp"

#include <algorithm>
#include <bit>
#include <deque>
#include <mutex>

#include "core/base/exception.hpp"

namespace zorv {
namespace {

struct Registry {
    std::mutex mutex;
    std::deque<TTypeInfo> types;
};

Registry& registry() {
    // Never destroyed: values in other statics need their descriptions until the very end.
    static auto* const instance = new Registry;
    return *instance;
}

template <class Items>
const typename Items::value_type* find_by(const Items& items, auto key, std::string_view name) {
    const auto found = std::ranges::find(items, name, key);
    return found == items.end() ? nullptr : &*found;
}

template <class... Types>
void register_all() {
    (static_cast<void>(type_info_of<Types>()), ...);
}

}  // namespace

const TTypeInfo& detail::register_type(TTypeInfo info) {
    const std::scoped_lock lock(registry().mutex);
    return registry().types.emplace_back(std::move(info));
}

std::string_view detail::integer_type_name(std::size_t size, bool is_signed) noexcept {
    constexpr std::array<std::string_view, 8> names = {"System.Byte",     "System.ShortInt", "System.Word",
                                                       "System.SmallInt", "System.Cardinal", "System.Integer",
                                                       "System.UInt64",   "System.Int64"};
    return names[2 * std::countr_zero(size) + (is_signed ? 1 : 0)];
}

std::string detail::generic_type_name(std::string_view generic, const TTypeInfo& argument) {
    return "System." + std::string(generic) + "<" + argument.qualified_name + ">";
}

const TTypeInfo* find_type(std::string_view qualified_name) {
    register_all<bool, char, char16_t, std::int8_t, std::uint8_t, std::int16_t, std::uint16_t, std::int32_t,
                 std::uint32_t, std::int64_t, std::uint64_t, float, double, std::string>();
    const std::scoped_lock lock(registry().mutex);
    return find_by(registry().types, &TTypeInfo::qualified_name, qualified_name);
}

std::string_view TTypeInfo::name() const noexcept {
    return std::string_view(qualified_name).substr(qualified_name.rfind('.', qualified_name.find('<')) + 1);
}

const TFieldInfo* TTypeInfo::find_field(std::string_view field_name) const noexcept {
    return find_by(fields, &TFieldInfo::name, field_name);
}

const TPropertyInfo* TTypeInfo::find_property(std::string_view property_name) const noexcept {
    return find_by(properties, &TPropertyInfo::name, property_name);
}

TValue TFieldInfo::get(const void* record) const {
    return TValue(*type, address_in(record));
}

void TFieldInfo::set(void* record, const TValue& value) const {
    value.require(*type);
    type->assign(address(record), value.data());
}

TValue::TValue(const TTypeInfo& type, const void* data) : TValue() {
    if (type.create == nullptr) {
        throw EInvalidCast(type.qualified_name + " is not a value type");
    }
    data_ = type.create();
    type_ = &type;
    if (data != nullptr) {
        type.assign(data_, data);
    }
}

TValue::TValue(const TValue& other) : TValue(other.empty() ? TValue() : TValue(*other.type_, other.data_)) {}

TValue::TValue(TValue&& other) noexcept
    : type_(std::exchange(other.type_, nullptr)), data_(std::exchange(other.data_, nullptr)) {}

TValue& TValue::operator=(TValue other) noexcept {
    std::swap(type_, other.type_);
    std::swap(data_, other.data_);
    return *this;
}

TValue::~TValue() {
    if (!empty()) {
        type_->destroy(data_);
    }
}

void TValue::require(const TTypeInfo& type) const {
    if (type_ != &type) {
        throw EInvalidCast("Invalid cast from " + (empty() ? "an empty value" : type_->qualified_name) + " to " +
                           type.qualified_name);
    }
}

}  // namespace zorv
