// Declares a fixed set of arguments on the process-wide parser, parses its own command line and prints, for each
// argument that is present, its shortest option (or name) and its value as text.

#include <cstdio>

#include "core/base/strings.hpp"
#include "core/log/log_objects.hpp"
#include "downloader/settings/args_parser.hpp"

int main(int argc, char** argv) {
    using namespace zorv;
    const TLogEngineGuard log_engine;
    const std::shared_ptr<TArgumentParser> parser = get_argument_parser();
    parser->AddArgument({"-a", "--all"}, aact_store_true, 0, avt_none, nullptr, "take everything");
    parser->AddArgument({"-c", "--count"}, aact_count, 0, avt_none, nullptr, "more detail");
    parser->AddArgument({"-o", "--target_folder"}, aact_store, 1, avt_rwfolder, nullptr,
                        "set the target folder for the downloaded files");
    parser->AddArgument({"--theme"}, aact_store, 1, avt_string, nullptr, "select user interface theme",
                        {"light", "dark"});
    parser->AddArgument({"-dm", "--download_mode"}, aact_store, 1, avt_int, nullptr, "set download mode",
                        {"0 manual", "1 clipboard", "2 radar", "3 last"});
    parser->AddArgument({"--scale"}, aact_store, 1, avt_float, nullptr, "scale of the user interface", {}, "", "",
                        false, false, "{0.5..4.0}");
    parser->AddArgument({"-st", "--subtitle"}, aact_extend, nargs_any, avt_string, nullptr, "subtitle languages");
    parser->AddArgument({"-p", "--pair"}, aact_store, 2, avt_int, nullptr, "");
    parser->AddArgument({"--need"}, aact_store, nargs_one_or_more, avt_url, nullptr, "addresses", {}, "", "", true);
    parser->AddArgument("urls", aact_extend, nargs_any, avt_string, nullptr, "Url(s) to be added to the download list");
    parser->set_command_line(argc, argv);
    parser->ParseCommandLine();
    for (const IArgumentManagerRef& arg : parser->GetOptions()) {
        if (arg->is_present()) {
            std::printf("%s=%s\n", arg->options().front().c_str(), join(arg->ValueAsStringArray(), "|").c_str());
        }
    }
    for (const IArgumentManagerRef& arg : parser->GetPositionals()) {
        if (arg->is_present()) {
            std::printf("%s=%s\n", arg->name().c_str(), join(arg->ValueAsStringArray(), "|").c_str());
        }
    }
    return 0;
}
