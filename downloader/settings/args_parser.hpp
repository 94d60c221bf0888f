#pragma once

// The command-line parser of the downloader. It works from declarations: options with "-" and "--", unique
// abbreviations of long options after "--", groups of short flags after one "-", the terminator "--", argument files
// after "@" (one parameter a line, also after "--"), positional values, and the help and version options.
//
// Only "-" marks an option and "@" a file: "/home/x" is a value. There is no "--opt=value" form. Problems with the
// command line go to the log group "CmdLine" and to standard error, and the parse goes on; an argument whose value
// was refused counts as absent. A refused declaration, and a value that no argument can take, raise
// `EArgumentException`.
//
// Declarations and the parse run on one thread; afterwards other threads only read the arguments and switch them off.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log/log_interfaces.hpp"
#include "downloader/settings/args_parser.descriptor.hpp"
#include "downloader/settings/args_parser.types.hpp"

namespace zorv {

class IArgumentParser {
public:
    virtual ~IArgumentParser() = default;

    [[nodiscard]] virtual bool add_help() const = 0;
    [[nodiscard]] virtual bool allow_abbrev() const = 0;
    [[nodiscard]] virtual bool allow_grouping() const = 0;
    [[nodiscard]] virtual std::string description() const = 0;
    [[nodiscard]] virtual std::string epilog() const = 0;
    [[nodiscard]] virtual bool exit_on_error() const = 0;
    [[nodiscard]] virtual std::string fromfile_prefix_chars() const = 0;
    [[nodiscard]] virtual std::string prefix_chars() const = 0;
    [[nodiscard]] virtual std::string prog() const = 0;
    [[nodiscard]] virtual std::string usage() const = 0;
    /// Declares the help option at the end of the list, or removes it.
    virtual void set_add_help(bool value) = 0;
    virtual void set_allow_abbrev(bool value) = 0;
    virtual void set_allow_grouping(bool value) = 0;
    virtual void set_description(std::string_view value) = 0;
    // The prefixes, the program name and these texts stay as `init` set them.
    virtual void set_epilog(std::string_view value) = 0;
    virtual void set_exit_on_error(bool value) = 0;
    virtual void set_fromfile_prefix_chars(std::string_view value) = 0;
    virtual void set_prefix_chars(std::string_view value) = 0;
    virtual void set_prog(std::string_view value) = 0;
    virtual void set_usage(std::string_view value) = 0;

    /// Forgets every declaration; then only the help and version options exist.
    virtual void init() = 0;
    /// Registers an initialised argument. Raises when it is null or one of its options is taken.
    virtual void AddArgument(const IArgumentManagerRef& aarg) = 0;
    /// Declares a positional argument. The const and default texts are converted by the value type.
    virtual IArgumentDescriptorRef AddArgument(std::string_view aname, EArgumentAction aaction, std::int32_t anargs,
                                               EArgumentValueType avalue_type, const TTypeInfo* avalue_typinfo,
                                               std::string_view ahelp, std::vector<std::string> achoices = {},
                                               std::string_view aconst_value = {}, std::string_view adefault_value = {},
                                               bool ais_required = false, bool ais_deprecated = false,
                                               std::string_view ametavar = {}) = 0;
    /// Declares an option argument with its option texts ("-o", "--target_folder").
    virtual IArgumentDescriptorRef AddArgument(std::vector<std::string> anames, EArgumentAction aaction,
                                               std::int32_t anargs, EArgumentValueType avalue_type,
                                               const TTypeInfo* avalue_typinfo, std::string_view ahelp,
                                               std::vector<std::string> achoices = {},
                                               std::string_view aconst_value = {}, std::string_view adefault_value = {},
                                               bool ais_required = false, bool ais_deprecated = false,
                                               std::string_view ametavar = {}) = 0;
    /// The same for a literal list, `{"-o", "--target_folder"}`, which would otherwise also read as a name.
    IArgumentDescriptorRef AddArgument(std::initializer_list<const char*> anames, EArgumentAction aaction,
                                       std::int32_t anargs, EArgumentValueType avalue_type,
                                       const TTypeInfo* avalue_typinfo, std::string_view ahelp,
                                       std::vector<std::string> achoices = {}, std::string_view aconst_value = {},
                                       std::string_view adefault_value = {}, bool ais_required = false,
                                       bool ais_deprecated = false, std::string_view ametavar = {}) {
        return AddArgument(std::vector<std::string>(anames.begin(), anames.end()), aaction, anargs, avalue_type,
                           avalue_typinfo, ahelp, std::move(achoices), aconst_value, adefault_value, ais_required,
                           ais_deprecated, ametavar);
    }
    virtual bool RemoveOption(std::string_view aOption) = 0;
    /// By the exact option text, prefix included.
    virtual bool FindOption(std::string_view aOption, IArgumentManagerRef& aarg) const = 0;
    /// By option text, else by the name of a positional argument; `aarg` is the argument found, present or not.
    virtual bool IsArgumentPresent(std::string_view AnameOrOption, IArgumentManagerRef& aarg) const = 0;
    /// Parses the process's parameters (`set_command_line`, else those the process was started with).
    virtual void ParseCommandLine() = 0;
    [[nodiscard]] virtual std::string FormatUsage() const = 0;
    /// Lines joined by a line feed, without one at the end; `indent` blanks before each argument's line.
    [[nodiscard]] virtual std::string FormatHelp(std::int32_t indent) const = 0;
};
using IArgumentParserRef = std::shared_ptr<IArgumentParser>;

class TArgumentParser final : public TInterfacedObjectWithLog,
                              public IArgumentParser,
                              public std::enable_shared_from_this<TArgumentParser> {
public:
    /// A new parser after `init`.
    [[nodiscard]] static std::shared_ptr<TArgumentParser> create();

    /// Where the help and version texts, and the parse errors, are written. By default standard output and
    /// standard error; the help and version options then end the process with code 0.
    struct TConsole {
        std::function<void(std::string_view text)> show_and_exit;
        std::function<void(std::string_view line)> error_line;
    };
    void set_console(TConsole console) { Fconsole = std::move(console); }

    /// The parameters after the program's name, as `main` received them.
    void set_command_line(std::vector<std::string> parameters) { Fparameters = std::move(parameters); }
    void set_command_line(int argc, const char* const* argv);

    [[nodiscard]] bool add_help() const override { return Fadd_help; }
    [[nodiscard]] bool allow_abbrev() const override { return Fallow_abbrev; }
    [[nodiscard]] bool allow_grouping() const override { return Fallow_grouping; }
    [[nodiscard]] std::string description() const override { return Fdescription; }
    [[nodiscard]] std::string epilog() const override { return Fepilog; }
    [[nodiscard]] bool exit_on_error() const override { return Fexit_on_error; }
    [[nodiscard]] std::string fromfile_prefix_chars() const override { return Ffromfile_prefix_chars; }
    [[nodiscard]] std::string prefix_chars() const override { return Fprefix_chars; }
    [[nodiscard]] std::string prog() const override { return Fprog; }
    [[nodiscard]] std::string usage() const override { return Fusage; }
    void set_add_help(bool value) override;
    void set_allow_abbrev(bool value) override { Fallow_abbrev = value; }
    void set_allow_grouping(bool value) override { Fallow_grouping = value; }
    void set_description(std::string_view value) override { Fdescription = value; }
    void set_epilog(std::string_view /*value*/) override {}
    void set_exit_on_error(bool /*value*/) override {}
    void set_fromfile_prefix_chars(std::string_view /*value*/) override {}
    void set_prefix_chars(std::string_view /*value*/) override {}
    void set_prog(std::string_view /*value*/) override {}
    void set_usage(std::string_view /*value*/) override {}
    [[nodiscard]] bool add_version() const { return Fadd_version; }
    /// Declares the version option at the end of the list, or removes it.
    void set_add_version(bool value);

    void init() override;
    using IArgumentParser::AddArgument;
    void AddArgument(const IArgumentManagerRef& aarg) override;
    IArgumentDescriptorRef AddArgument(std::string_view aname, EArgumentAction aaction, std::int32_t anargs,
                                       EArgumentValueType avalue_type, const TTypeInfo* avalue_typinfo,
                                       std::string_view ahelp, std::vector<std::string> achoices = {},
                                       std::string_view aconst_value = {}, std::string_view adefault_value = {},
                                       bool ais_required = false, bool ais_deprecated = false,
                                       std::string_view ametavar = {}) override;
    IArgumentDescriptorRef AddArgument(std::vector<std::string> anames, EArgumentAction aaction, std::int32_t anargs,
                                       EArgumentValueType avalue_type, const TTypeInfo* avalue_typinfo,
                                       std::string_view ahelp, std::vector<std::string> achoices = {},
                                       std::string_view aconst_value = {}, std::string_view adefault_value = {},
                                       bool ais_required = false, bool ais_deprecated = false,
                                       std::string_view ametavar = {}) override;
    bool RemoveOption(std::string_view aOption) override;
    /// Puts the argument of `aOption`, declared later, before the one of `aBefore` in the usage and the help; false
    /// when either is not declared.
    bool MoveOptionBefore(std::string_view aOption, std::string_view aBefore);
    bool FindOption(std::string_view aOption, IArgumentManagerRef& aarg) const override;
    bool IsArgumentPresent(std::string_view AnameOrOption, IArgumentManagerRef& aarg) const override;
    void ParseCommandLine() override;
    [[nodiscard]] std::string FormatUsage() const override;
    [[nodiscard]] std::string FormatHelp(std::int32_t indent) const override;

    [[nodiscard]] std::vector<IArgumentManagerRef> GetPositionals() const;
    [[nodiscard]] std::vector<IArgumentManagerRef> GetOptions() const;

    /// An error entry of the group "CmdLine", also written to standard error.
    void log_error(std::string_view format, FormatArgs args);

protected:
    void log_notify(Tlog_kind kind, std::string_view text, FormatArgs params, std::string_view category) override;

private:
    struct TParserContext {
        std::string source;  ///< "" for the command line, else the file name as written
        IArgumentManagerRef current;
        bool opt_enabled = true;
    };
    /// The file identities being read, so that a file that includes itself is skipped.
    using TFileId = std::pair<dev_t, ino_t>;

    TArgumentParser() = default;

    void DoParse(TParserContext& context, const std::vector<std::string>& params, std::int32_t start_from);
    void ParseFromFile(TParserContext& context, const std::string& file);
    [[nodiscard]] std::string ParseOneParam(std::string_view raw, std::int32_t& prefix_count) const;
    [[nodiscard]] bool FindAbbreviation(std::string_view arg_str, IArgumentManagerRef& arg) const;
    bool ParseOptionGroup(std::int32_t index, std::string_view arg_str, IArgumentManagerRef& arg);
    bool SelectPositional(IArgumentManagerRef& arg) const;
    void log_param_error(const TParserContext& context, std::string_view format, FormatArgs args);
    void ensure_log_group();
    [[nodiscard]] std::vector<std::string> process_parameters() const;
    using TShownText = std::function<std::string(const TArgumentParser& owner)>;
    /// Declares or removes the help or the version option, which shows its text and ends the process.
    void switch_exit_option(bool& flag, bool value, std::string_view short_option, std::string_view long_option,
                            std::string_view help, TShownText text);

    bool Fadd_help = false;
    bool Fadd_version = false;
    bool Fallow_abbrev = true;
    bool Fallow_grouping = true;
    std::string Fdescription;
    std::string Fepilog;
    bool Fexit_on_error = false;
    bool Fraise_on_error = false;
    std::string Ffromfile_prefix_chars = "@";
    std::string Fprefix_chars = "-";
    std::string Fprog;
    std::string Fusage;
    std::vector<IArgumentManagerRef> FArgs;
    std::map<std::string, IArgumentManagerRef, std::less<>> FArgsDict;

    std::optional<std::vector<std::string>> Fparameters;
    std::vector<TFileId> Freading_files;
    std::string Fnotify_source;
    TConsole Fconsole;
};

/// The process-wide parser, created and initialised on the first call.
[[nodiscard]] std::shared_ptr<TArgumentParser> get_argument_parser();

}  // namespace zorv
