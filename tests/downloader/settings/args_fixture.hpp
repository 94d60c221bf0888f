#pragma once

// A parser of its own for each test, whose console is captured: errors as lines, help and version as a raised text.

#include <memory>
#include <string>
#include <vector>

#include "core/log/log_objects.hpp"
#include "downloader/settings/args_parser.hpp"

namespace zorv::test {

/// The help or version text that the parser would show before ending the process.
struct ShownAndExited {
    std::string text;
};

/// Once per test program, after the engine's own globals exist, and ended before them.
inline void start_log_engine() {
    static const TLogEngineGuard engine;
}

class ArgsFixture {
public:
    ArgsFixture() : parser((start_log_engine(), TArgumentParser::create())) {
        parser->set_console({[](std::string_view text) { throw ShownAndExited{std::string(text)}; },
                             [this](std::string_view line) { errors.emplace_back(line); }});
    }

    /// Parses `parameters` as the command line after the program's name.
    void parse(std::vector<std::string> parameters) {
        errors.clear();
        parser->set_command_line(std::move(parameters));
        parser->ParseCommandLine();
    }

    [[nodiscard]] IArgumentManagerRef arg(std::string_view name_or_option) const {
        IArgumentManagerRef found;
        parser->IsArgumentPresent(name_or_option, found);
        return found;
    }
    [[nodiscard]] bool present(std::string_view name_or_option) const {
        IArgumentManagerRef found;
        return parser->IsArgumentPresent(name_or_option, found);
    }
    /// The error line without the program's name in front.
    [[nodiscard]] std::vector<std::string> error_texts() const {
        std::vector<std::string> texts;
        for (const std::string& line : errors) {
            texts.push_back(line.substr(line.find(": ") + 2));
        }
        return texts;
    }

    std::shared_ptr<TArgumentParser> parser;
    std::vector<std::string> errors;
};

}  // namespace zorv::test
