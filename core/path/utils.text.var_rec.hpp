#pragma once

// Formatting arguments as log files store them and as dumps show them. The kind byte and each kind's payload are a
// stored format: a byte string is a signed variable-length count and its bytes, fixed-size values are little-endian.

#include <span>
#include <string>

#include "core/base/format.hpp"
#include "core/base/stream.hpp"

namespace zorv {

/// An owned copy of every argument. `TVarRec` owns its value already, so this is a plain copy.
[[nodiscard]] TVarRecArray copy_var_rec_array(std::span<const TVarRec> arguments);
/// Releases the arguments and leaves the array empty.
void free_var_rec_array(TVarRecArray& arguments) noexcept;

/// One argument as a dump line: its kind's label ("Integer = ", "Ansistring = \"", ...) and its value.
[[nodiscard]] std::string var_rec_to_text(const TVarRec& argument);

/// Writes the kind byte and the payload; answers the number of bytes written. Raises `EWriteError` on a short write.
std::size_t write_var_rec(TStream& stream, const TVarRec& argument);
/// Reads an argument that `write_var_rec` wrote. A pointer kind comes back as a number and is never a live reference.
/// Raises `EReadError` on short data and `EConvertError` on a kind that has no stored form.
[[nodiscard]] TVarRec read_var_rec(TStream& stream);

}  // namespace zorv
