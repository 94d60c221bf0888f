#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zorv::test {

/// A fresh folder that stands in for the user's home while the object lives.
///
/// HOME, TMPDIR and XDG_RUNTIME_DIR point into it; the other XDG variables are unset, so that they follow HOME, and so
/// are those that lead to a display, a session bus or a proxy. Every test program runs inside one already: make
/// another when a test needs files of its own. Create it before starting threads, which may read the environment.
class Sandbox {
public:
    explicit Sandbox(std::string_view home_name = "home");
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    ~Sandbox();

    /// The folder that holds the home, temporary and runtime folders.
    [[nodiscard]] const std::string& root() const noexcept { return root_; }
    [[nodiscard]] const std::string& home() const noexcept { return home_; }
    /// `relative` under the home folder.
    [[nodiscard]] std::string path(std::string_view relative) const;

    /// These create the folders on the way and return the full path.
    std::string make_folder(std::string_view relative) const;
    std::string write(std::string_view relative, std::string_view content) const;
    std::string write_executable(std::string_view relative, std::string_view content) const;
    /// Raises when the file cannot be read.
    [[nodiscard]] std::string read(std::string_view relative) const;

    /// Sets or unsets a variable until the sandbox ends.
    void set_variable(const std::string& name, const std::optional<std::string>& value);
    /// The process ends with this sandbox: its variables stay as they are, since threads that still run may read the
    /// environment while it goes (the folders are removed all the same).
    void keep_variables() { saved_variables_.clear(); }

    /// Runs `body` in a forked process as an ordinary user who owns the sandbox, so that access rights count even when
    /// the suite runs as root. Its failed expectations fail the test. The caller must have no other threads.
    void run_unprivileged(const std::function<void()>& body) const;

private:
    std::string root_;
    std::string home_;
    std::map<std::string, std::optional<std::string>> saved_variables_;
    /// The current folder at the start: a test that moves into the sandbox must not leave the next test in a folder
    /// that is gone.
    std::string saved_folder_;
};

}  // namespace zorv::test
