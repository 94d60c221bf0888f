#pragma once

// The answers of a program to "-v"/"--version" and "-vp"/"--zorvpid", and its plain console lines.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/base/format.hpp"

namespace zorv {

class ISelfVersionInfoResponder {
public:
    virtual ~ISelfVersionInfoResponder() = default;

    /// Both read the program's version section first while no version is known; a failed read is retried next time.
    [[nodiscard]] virtual std::string version() = 0;
    [[nodiscard]] virtual std::string zorvpid() = 0;
    virtual void set_zorvpid(std::string_view value) = 0;
    /// Prints the version or the product id, without a line end, for the first argument that asks for one ("-v",
    /// "--version"; "-vp", "--zorvpid" when there is a product id), and ends the process with 0 when `shutdown`.
    /// False when no argument asks or no version is known. Without `arguments` the process's own are read.
    virtual bool stdout_version(bool shutdown) = 0;
    virtual bool stdout_version(bool shutdown, std::span<const std::string> arguments) = 0;
};

/// For the program file at `path`; this program when empty.
[[nodiscard]] std::shared_ptr<ISelfVersionInfoResponder> new_version_responder(std::string_view path = {});

/// `text` and one line feed through the coloured console writer; "${RED}" and the like switch colours.
void console_write_line(std::string_view text, bool flush);
void console_write_line_fmt(std::string_view format, FormatArgs args, bool flush);

}  // namespace zorv
