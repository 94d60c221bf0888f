#pragma once

// What a stream may offer beside reading and writing. Ask with `dynamic_cast`.

#include <cstdint>
#include <memory>
#include <string>

#include "core/base/stream.hpp"

namespace zorv {

class IFileName {
public:
    virtual ~IFileName() = default;
    /// The folder of the file, with a trailing "/".
    [[nodiscard]] virtual std::string BaseDir() = 0;
    /// The full path of the file.
    [[nodiscard]] virtual std::string Path() = 0;
};

class IStreamClone {
public:
    virtual ~IStreamClone() = default;
    /// A new stream on the same data, owned by the caller; nothing when it cannot be made.
    [[nodiscard]] virtual std::unique_ptr<TStream> Clone() = 0;
};

class IChMod {
public:
    virtual ~IChMod() = default;
    /// A file stream answers 0 and changes nothing.
    virtual std::int32_t ChMod() = 0;
};

}  // namespace zorv
