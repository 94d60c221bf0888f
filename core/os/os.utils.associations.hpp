#pragma once

// Opening files with a program that the application chooses per extension: a command, an executable, or the
// desktop's program for another extension (".rawlog" opens as ".txt" does). Other files open with the desktop's
// program for them.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

struct TFileAssociation {
    std::string name;             ///< of the file type
    std::string app_name;         ///< of the program
    std::string extension;        ///< with its dot: ".rawlog"
    std::string assoc_extension;  ///< whose desktop program to borrow
    std::string command;          ///< "%1" stands for the file; it may stand inside an argument
    std::string executable;       ///< run with the file as its argument
};

class IFileOpener {
public:
    virtual ~IFileOpener() = default;
    /// False when the borrowed extension has no program or the extension is empty; nothing is stored then.
    virtual bool associate(const TFileAssociation& assoc) = 0;
    /// False only for a file that does not exist; a program that fails to start is not reported.
    virtual bool open(std::string_view file_path) = 0;
};

/// Not guarded by a lock: one thread registers and opens.
class TFileOpener final : public IFileOpener {
public:
    bool associate(const TFileAssociation& assoc) override;
    bool open(std::string_view file_path) override;

    /// Fills `command`, `executable`, `name` and `app_name` from the desktop's program for `assoc_extension`: the
    /// shared MIME globs give the type, `xdg-mime query default` the desktop file, and its Exec line the command.
    static bool find_system_assoc(TFileAssociation& assoc);
    /// The arguments that open `file_path` with a registration: the command is cut into arguments first and "%1"
    /// replaced inside them, so that no path can add an argument.
    [[nodiscard]] static std::vector<std::string> arguments_for(const TFileAssociation& assoc,
                                                                std::string_view file_path);

private:
    std::map<std::string, TFileAssociation> FDict;
};

[[nodiscard]] std::shared_ptr<IFileOpener> new_file_opener();

}  // namespace zorv
