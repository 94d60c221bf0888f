#pragma once

// The toolkit-free view of a live object that carries translatable texts: a window, a control, an action, a font.
// The translation engine walks such objects, reads their texts as originals and writes translations into them; the
// GUI wraps its own objects in this interface.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorv {

class IReflectedObject;
using IReflectedObjectRef = std::shared_ptr<IReflectedObject>;

/// The value of one property. A list of texts stands for the fixed lines of a list or a combo box, an object for a
/// nested object such as a font (class name "TFont", properties "Family", "Size" and "Style").
using TPropertyValue = std::variant<std::monostate, bool, std::int64_t, double, std::string, std::vector<std::string>,
                                    IReflectedObjectRef>;

class IReflectedObject {
public:
    virtual ~IReflectedObject() = default;

    /// The object's own name; empty when it has none.
    [[nodiscard]] virtual std::string name() const = 0;
    [[nodiscard]] virtual std::string class_name() const = 0;
    /// Null for a top-level object.
    [[nodiscard]] virtual IReflectedObjectRef parent() const = 0;
    [[nodiscard]] virtual std::vector<IReflectedObjectRef> children() const = 0;
    /// The names of the properties that `get_property` answers.
    [[nodiscard]] virtual std::vector<std::string> property_names() const = 0;
    /// Nothing for a property that the object does not have.
    [[nodiscard]] virtual std::optional<TPropertyValue> get_property(std::string_view name) const = 0;
    /// False when the property is missing, read-only, or cannot take a value of that type. A text is accepted by a
    /// property of any type that can be spelt as text (a font size, a style set).
    virtual bool set_property(std::string_view name, const TPropertyValue& value) = 0;
    /// `notice` runs once, when the object is destroyed; it must not call back into the object.
    virtual void on_destroyed(std::function<void()> notice) = 0;
};

}  // namespace zorv
