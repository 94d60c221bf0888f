#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace zorv {

/// The base of the project's exceptions, which are for programming and data errors.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    /// The name of the most derived class, without its namespaces.
    [[nodiscard]] std::string class_name() const;
};

/// The name of any exception's dynamic type; the project's own namespaces are left out.
[[nodiscard]] std::string exception_class_name(const std::exception& error);

/// The readable name of a type, with its namespaces ("zorv::TFoo"); the compiler's own name if it can't be read.
[[nodiscard]] std::string demangled_type_name(const std::type_info& type);

/// Declares an exception class that adds nothing but its name.
#define ZORV_EXCEPTION(Name, Base) \
    class Name : public Base {     \
    public:                        \
        using Base::Base;          \
    }

ZORV_EXCEPTION(EConvertError, Exception);
ZORV_EXCEPTION(EInvalidCast, Exception);
ZORV_EXCEPTION(EStreamError, Exception);
ZORV_EXCEPTION(EReadError, EStreamError);
ZORV_EXCEPTION(EWriteError, EStreamError);
/// Ends an operation quietly: whoever runs the operation catches it and reports no failure.
ZORV_EXCEPTION(EAbort, Exception);
/// An argument outside the values that a function accepts.
ZORV_EXCEPTION(EInvalidArgument, Exception);

}  // namespace zorv
