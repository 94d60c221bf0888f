#pragma once

// Real programs as peers of the code under test.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/spawn.hpp"
#include "tests/support/locations.hpp"

namespace zorv::test {

/// What a program prints on standard output. Raises, with its error output, unless it ends with 0.
std::string output_of(std::vector<std::string> arguments, std::string_view input = {});
/// The same for a Python script, which finds `arguments` in `sys.argv[1:]`.
std::string python_output(std::string_view script, const std::vector<std::string>& arguments = {},
                          std::string_view input = {});

/// Polls until `condition` holds. The limit only keeps a broken test from hanging, so it is generous.
[[nodiscard]] bool eventually(const std::function<bool()>& condition,
                              std::chrono::milliseconds limit = std::chrono::seconds(60));

/// How many times the release build's memory a process of this build needs at its peak: a bound of memory in a test
/// holds for the release build and is multiplied by this. Measured on the tests' loads: AddressSanitizer's shadow,
/// red zones and quarantine of freed blocks take 2.8 times the release build's peak, ThreadSanitizer's shadow 5.3.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr double sanitizer_memory_factor = 3.0;
#elif defined(__SANITIZE_THREAD__)
inline constexpr double sanitizer_memory_factor = 6.0;
#else
inline constexpr double sanitizer_memory_factor = 1.0;
#endif

/// `size` bytes that depend on `seed` alone, for files that tests serve, download and compare.
[[nodiscard]] std::string random_bytes(std::size_t size, unsigned seed);

/// A loopback port that nothing listens on, and that the system will not hand to anybody else for a minute.
/// Bind it with SO_REUSEADDR. Prefer port 0 where the server can tell which port it got.
[[nodiscard]] std::uint16_t free_port();

/// A server that prints its loopback port as its first line. It is killed when the object goes.
class LocalServer {
public:
    explicit LocalServer(std::vector<std::string> arguments);

    [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
    /// "http://127.0.0.1:PORT/" and `path`.
    [[nodiscard]] std::string url(std::string_view path) const;

private:
    Descriptor output_;
    std::optional<ChildProcess> process_;
    std::uint16_t port_ = 0;
};

}  // namespace zorv::test
