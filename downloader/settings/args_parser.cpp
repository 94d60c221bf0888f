#include "downloader/settings/args_parser.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "core/base/scope_exit.hpp"
#include "core/base/strings.hpp"
#include "core/base/version.hpp"
#include "core/os/os.utils.console.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/platform/descriptor.hpp"
#include "core/platform/whole_file.hpp"

namespace zorv {

namespace {

// The console writer gives a pipe the bare text, without colour sequences. Nothing after this may run: the
// program's threads and destructors are not waited for.
[[noreturn]] void show_and_exit(std::string_view text) {
    std::fflush(nullptr);
    console_write_colored(text, true);
    ::_exit(0);
}

void write_error_line(std::string_view line) {
    std::fflush(stderr);
    (void)write_all(STDERR_FILENO, bytes_of(std::string(line) + "\n"));
}

[[nodiscard]] bool is_error_kind(Tlog_kind kind) noexcept {
    return kind == LK_SHOWSTOPPER || kind == LK_CRITICAL || kind == LK_EXCEPTION || kind == LK_ERROR;
}

[[nodiscard]] std::string own_program_name() {
    const std::string path = read_link_target("/proc/self/exe");
    return path.substr(path.rfind('/') + 1);
}

[[nodiscard]] std::optional<std::pair<dev_t, ino_t>> file_identity(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return std::pair(info.st_dev, info.st_ino);
}

}  // namespace

std::shared_ptr<TArgumentParser> TArgumentParser::create() {
    std::shared_ptr<TArgumentParser> parser(new TArgumentParser());
    parser->init();
    return parser;
}

void TArgumentParser::set_command_line(int argc, const char* const* argv) {
    std::vector<std::string> parameters;
    for (int i = 1; i < argc; ++i) {
        parameters.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    set_command_line(std::move(parameters));
}

void TArgumentParser::init() {
    Fadd_help = false;
    Fadd_version = false;
    Fallow_abbrev = true;
    Fallow_grouping = true;
    Fdescription.clear();
    Fepilog.clear();
    Fexit_on_error = false;
    Fraise_on_error = false;
    Ffromfile_prefix_chars = "@";
    Fprefix_chars = "-";
    Fprog = own_program_name();
    Fusage.clear();
    FArgs.clear();
    FArgsDict.clear();
    set_add_help(true);
    set_add_version(true);
}

void TArgumentParser::switch_exit_option(bool& flag, bool value, std::string_view short_option,
                                         std::string_view long_option, std::string_view help, TShownText text) {
    if (value == flag) {
        return;
    }
    flag = value;
    IArgumentManagerRef existing;
    if (!value) {
        RemoveOption(short_option);
        return;
    }
    if (FindOption(short_option, existing)) {
        return;
    }
    const IArgumentDescriptorRef desc =
        AddArgument({std::string(short_option), std::string(long_option)}, aact_store_true, 0, avt_none, nullptr, help);
    const std::weak_ptr<TArgumentParser> parser = weak_from_this();
    std::static_pointer_cast<IArgumentManager>(desc)->SetOptionParseCB(
        [parser, text = std::move(text)](const IArgumentManagerRef&, std::int32_t) {
            const std::shared_ptr<TArgumentParser> owner = parser.lock();
            if (!owner) {
                return;
            }
            const std::string shown = text(*owner);
            if (owner->Fconsole.show_and_exit) {
                owner->Fconsole.show_and_exit(shown);
            } else {
                show_and_exit(shown);
            }
        });
}

void TArgumentParser::set_add_help(bool value) {
    switch_exit_option(Fadd_help, value, "-h", "--help", "show this help message and exit",
                       [](const TArgumentParser& owner) { return owner.FormatHelp(2); });
}

void TArgumentParser::set_add_version(bool value) {
    switch_exit_option(Fadd_version, value, "-v", "--version", "show version number and exit",
                       [](const TArgumentParser&) { return std::string(product_version); });
}

void TArgumentParser::AddArgument(const IArgumentManagerRef& aarg) {
    if (!aarg) {
        throw EArgumentException(nullptr, "argument is not assigned");
    }
    const std::vector<std::string> options = aarg->options();
    for (const std::string& option : options) {
        if (const auto found = FArgsDict.find(option); found != FArgsDict.end()) {
            throw EArgumentException(found->second, "The argument %s is conflicting / already present. Can't be added",
                                     make_format_args(option));
        }
    }
    FArgs.push_back(aarg);
    for (const std::string& option : options) {
        FArgsDict.emplace(option, aarg);
    }
}

IArgumentDescriptorRef TArgumentParser::AddArgument(std::string_view aname, EArgumentAction aaction,
                                                    std::int32_t anargs, EArgumentValueType avalue_type,
                                                    const TTypeInfo* avalue_typinfo, std::string_view ahelp,
                                                    std::vector<std::string> achoices, std::string_view aconst_value,
                                                    std::string_view adefault_value, bool ais_required,
                                                    bool ais_deprecated, std::string_view ametavar) {
    const auto desc = std::make_shared<TArgumentDescriptor>(weak_from_this());
    if (!desc->InitArgument(aname, aaction, anargs, avalue_type, avalue_typinfo, ahelp, std::move(achoices),
                            aconst_value, adefault_value, ais_required, ais_deprecated, ametavar)) {
        throw EArgumentException(desc, "Invalid argument descriptor");
    }
    AddArgument(IArgumentManagerRef(desc));
    return desc;
}

IArgumentDescriptorRef TArgumentParser::AddArgument(std::vector<std::string> anames, EArgumentAction aaction,
                                                    std::int32_t anargs, EArgumentValueType avalue_type,
                                                    const TTypeInfo* avalue_typinfo, std::string_view ahelp,
                                                    std::vector<std::string> achoices, std::string_view aconst_value,
                                                    std::string_view adefault_value, bool ais_required,
                                                    bool ais_deprecated, std::string_view ametavar) {
    const auto desc = std::make_shared<TArgumentDescriptor>(weak_from_this());
    if (!desc->InitArgument(std::move(anames), aaction, anargs, avalue_type, avalue_typinfo, ahelp, std::move(achoices),
                            aconst_value, adefault_value, ais_required, ais_deprecated, ametavar)) {
        throw EArgumentException(desc, "Invalid argument descriptor");
    }
    AddArgument(IArgumentManagerRef(desc));
    return desc;
}

bool TArgumentParser::FindOption(std::string_view aOption, IArgumentManagerRef& aarg) const {
    const auto found = FArgsDict.find(aOption);
    aarg = found != FArgsDict.end() ? found->second : nullptr;
    return aarg != nullptr;
}

bool TArgumentParser::RemoveOption(std::string_view aOption) {
    IArgumentManagerRef arg;
    if (!FindOption(aOption, arg)) {
        return false;
    }
    for (const std::string& option : arg->options()) {
        FArgsDict.erase(option);
    }
    std::erase(FArgs, arg);
    return true;
}

bool TArgumentParser::MoveOptionBefore(std::string_view aOption, std::string_view aBefore) {
    IArgumentManagerRef moved;
    IArgumentManagerRef before;
    if (!FindOption(aOption, moved) || !FindOption(aBefore, before) || moved == before) {
        return false;
    }
    std::erase(FArgs, moved);
    FArgs.insert(std::find(FArgs.begin(), FArgs.end(), before), moved);
    return true;
}

bool TArgumentParser::IsArgumentPresent(std::string_view AnameOrOption, IArgumentManagerRef& aarg) const {
    if (!FindOption(AnameOrOption, aarg)) {
        const auto named = std::find_if(FArgs.begin(), FArgs.end(),
                                        [AnameOrOption](const auto& arg) { return arg->name() == AnameOrOption; });
        aarg = named != FArgs.end() ? *named : nullptr;
    }
    return aarg && aarg->is_present();
}

std::vector<std::string> TArgumentParser::process_parameters() const {
    if (Fparameters) {
        return *Fparameters;
    }
    // Without `set_command_line`, the vector the process was started with: one argument per zero-ended piece.
    std::vector<std::string> parameters;
    const std::optional<std::string> raw = read_file("/proc/self/cmdline");
    if (raw) {
        std::size_t start = 0;
        while (start < raw->size()) {
            const std::size_t end = std::min(raw->find('\0', start), raw->size());
            parameters.push_back(raw->substr(start, end - start));
            start = end + 1;
        }
    }
    if (!parameters.empty()) {
        parameters.erase(parameters.begin());
    }
    return parameters;
}

void TArgumentParser::ParseCommandLine() {
    for (const IArgumentManagerRef& arg : std::vector(FArgs)) {
        arg->ParsePrepare();
    }
    const std::vector<std::string> parameters = process_parameters();
    if (parameters.empty()) {
        return;
    }
    TParserContext context;
    SelectPositional(context.current);
    Freading_files.clear();
    DoParse(context, parameters, 0);
    for (const IArgumentManagerRef& arg : std::vector(FArgs)) {
        arg->ParseCompleted();
    }
}

void TArgumentParser::DoParse(TParserContext& context, const std::vector<std::string>& params,
                              std::int32_t start_from) {
    const auto count = static_cast<std::int32_t>(params.size());
    for (std::int32_t i = std::clamp(start_from, 0, count); i < count; ++i) {
        const std::string& p = params[static_cast<std::size_t>(i)];
        if (!p.empty() && Ffromfile_prefix_chars.find(p.front()) != std::string::npos) {
            ParseFromFile(context, p.substr(1));
            continue;
        }
        std::int32_t prefix_count = 0;
        const std::string s = context.opt_enabled ? ParseOneParam(p, prefix_count) : p;
        if (s.empty() && prefix_count == 2) {
            context.opt_enabled = false;
            // The terminator ends a list: what follows goes to the positional arguments.
            if (context.current && context.current->is_array()) {
                context.current = nullptr;
            }
            continue;
        }
        if (prefix_count == 1 && !s.empty()) {
            if (FindOption("-" + s, context.current)) {
                context.current->ParseOption(i, p);
            } else if (IArgumentManagerRef none; !ParseOptionGroup(i, s, none)) {
                log_param_error(context, "Unknown option #%d (%s)", make_format_args(i, p));
            }
            continue;
        }
        if (prefix_count == 2) {
            if (FindOption("--" + s, context.current) || FindAbbreviation(s, context.current)) {
                context.current->ParseOption(i, p);
            } else {
                log_param_error(context, "Unknown option #%d (%s)", make_format_args(i, p));
            }
            continue;
        }
        // A value; "-" and the empty parameter give the empty value.
        if (!context.current || !context.current->ParseCanReceiveValue()) {
            SelectPositional(context.current);
        }
        if (!context.current) {
            if (s.empty()) {
                log_param_error(context, "No argument is ready to receive parameter #%d (%s)", make_format_args(i, s));
                continue;
            }
            throw EArgumentException(nullptr, "Can't associate positional argument #%d (\"%s\")",
                                     make_format_args(i, s));
        }
        context.current->ParseValue(i, s);
    }
}

void TArgumentParser::ParseFromFile(TParserContext& context, const std::string& file) {
    if (!is_existing_file(file, true)) {
        log_error("Argument file \"%s\" not found", make_format_args(file));
        return;
    }
    const std::optional<TFileId> identity = file_identity(file);
    if (identity && std::find(Freading_files.begin(), Freading_files.end(), *identity) != Freading_files.end()) {
        log_error("Argument file \"%s\" includes itself and is skipped", make_format_args(file));
        return;
    }
    if (identity) {
        Freading_files.push_back(*identity);
    }
    const ScopeExit forget([&] {
        if (identity) {
            Freading_files.pop_back();
        }
    });
    TParserContext inner{file, context.current, context.opt_enabled};
    DoParse(inner, read_text_lines(file), 0);
    context.current = inner.current;
    context.opt_enabled = inner.opt_enabled;
}

std::string TArgumentParser::ParseOneParam(std::string_view raw, std::int32_t& prefix_count) const {
    prefix_count = 0;
    if (raw.empty() || Fprefix_chars.find(raw.front()) == std::string::npos) {
        return std::string(raw);
    }
    prefix_count = raw.size() >= 2 && raw[1] == raw[0] ? 2 : 1;
    return std::string(raw.substr(static_cast<std::size_t>(prefix_count)));
}

bool TArgumentParser::FindAbbreviation(std::string_view arg_str, IArgumentManagerRef& arg) const {
    arg = nullptr;
    if (!Fallow_abbrev || arg_str.empty()) {
        return false;
    }
    for (const IArgumentManagerRef& candidate : FArgs) {
        if (!candidate->IsAbbreviation(arg_str)) {
            continue;
        }
        if (arg && arg != candidate) {
            arg = nullptr;
            return false;
        }
        arg = candidate;
    }
    return arg != nullptr;
}

bool TArgumentParser::ParseOptionGroup(std::int32_t index, std::string_view arg_str, IArgumentManagerRef& arg) {
    arg = nullptr;
    if (!Fallow_grouping || arg_str.empty()) {
        return false;
    }
    std::size_t pos = 0;
    while (pos < arg_str.size()) {
        const std::string_view rest = arg_str.substr(pos);
        std::int32_t length = 0;
        const auto match = std::find_if(FArgs.begin(), FArgs.end(), [&](const IArgumentManagerRef& candidate) {
            return candidate->IsStartOf(rest, length) && length > 0;
        });
        if (match == FArgs.end()) {
            return false;
        }
        const IArgumentManagerRef flag = *match;
        flag->ParseOption(index, rest.substr(0, static_cast<std::size_t>(length)));
        pos += static_cast<std::size_t>(length);
    }
    return true;
}

bool TArgumentParser::SelectPositional(IArgumentManagerRef& arg) const {
    const auto found = std::find_if(FArgs.begin(), FArgs.end(), [](const IArgumentManagerRef& candidate) {
        return candidate->is_positional() && candidate->ParseCanReceiveValue();
    });
    arg = found != FArgs.end() ? *found : nullptr;
    return arg != nullptr;
}

std::vector<IArgumentManagerRef> TArgumentParser::GetPositionals() const {
    std::vector<IArgumentManagerRef> list;
    std::copy_if(FArgs.begin(), FArgs.end(), std::back_inserter(list),
                 [](const auto& a) { return a->is_positional(); });
    return list;
}

std::vector<IArgumentManagerRef> TArgumentParser::GetOptions() const {
    std::vector<IArgumentManagerRef> list;
    std::copy_if(FArgs.begin(), FArgs.end(), std::back_inserter(list), [](const auto& a) { return a->has_options(); });
    return list;
}

void TArgumentParser::ensure_log_group() {
    ILogGroupRef group;
    if (log_group_init(group, "CmdLine", nullptr) && group) {
        group->AddLogText("Command line");
    }
}

void TArgumentParser::log_error(std::string_view format, FormatArgs args) {
    ensure_log_group();
    AddLog(LK_ERROR, format, args);
}

void TArgumentParser::log_param_error(const TParserContext& context, std::string_view format, FormatArgs args) {
    ensure_log_group();
    Fnotify_source = context.source;
    const ScopeExit forget([this] { Fnotify_source.clear(); });
    ILogEventRef entry;
    if (AddLog(entry, LK_ERROR, format, args) && entry) {
        entry->AddLogText("source: %s", make_format_args(context.source));
        entry->commit();
    }
}

void TArgumentParser::log_notify(Tlog_kind kind, std::string_view text, FormatArgs params,
                                 std::string_view /*category*/) {
    if (!is_error_kind(kind)) {
        return;
    }
    std::string shown;
    try {
        shown = params.empty() ? std::string(text) : vformat_text(text, params);
    } catch (const EConvertError&) {
        shown = text;
    }
    std::string line = Fprog + ": " + shown;
    if (!Fnotify_source.empty()) {
        line += " [source: " + Fnotify_source + "]";
    }
    if (Fconsole.error_line) {
        Fconsole.error_line(line);
    } else {
        write_error_line(line);
    }
    if (Fexit_on_error) {
        std::fflush(nullptr);
        ::_exit(1);
    }
    if (Fraise_on_error) {
        throw EArgumentException(nullptr, shown);
    }
}

std::shared_ptr<TArgumentParser> get_argument_parser() {
    static const std::shared_ptr<TArgumentParser> parser = TArgumentParser::create();
    return parser;
}

}  // namespace zorv
