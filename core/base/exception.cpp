#include "core/base/exception.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace zorv {

std::string Exception::class_name() const {
    return exception_class_name(*this);
}

std::string exception_class_name(const std::exception& error) {
    const char* mangled = typeid(error).name();
    const std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, nullptr),
                                                                &std::free);
    std::string name = demangled ? demangled.get() : mangled;
    if (name.starts_with("zorv::")) {
        name.erase(0, name.rfind("::") + 2);
    }
    return name;
}

}  // namespace zorv
