#include "core/base/exception.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace zorv {

std::string Exception::class_name() const {
    return exception_class_name(*this);
}

std::string demangled_type_name(const std::type_info& type) {
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

std::string exception_class_name(const std::exception& error) {
    std::string name = demangled_type_name(typeid(error));
    if (name.starts_with("zorv::")) {
        name.erase(0, name.rfind("::") + 2);
    }
    return name;
}

}  // namespace zorv
