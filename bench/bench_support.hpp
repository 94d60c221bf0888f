#pragma once

// What several benchmarks need: a folder of their own and the process's peak memory.

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace zorv::bench {

/// A fresh folder under the temporary folder, removed with the object.
struct Scratch {
    std::string root;
    explicit Scratch(std::string_view name) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / ("zorv-" + std::string(name) + "-bench-XXXXXX")).string();
        root = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

/// The process's peak resident memory so far, in KiB.
[[nodiscard]] inline long max_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace zorv::bench
