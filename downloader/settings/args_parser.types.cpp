#include "downloader/settings/args_parser.types.hpp"

#include <algorithm>

namespace zorv {

namespace {

[[nodiscard]] bool is_long_option(std::string_view option) noexcept {
    return option.starts_with("--");
}
[[nodiscard]] bool is_short_option(std::string_view option) noexcept {
    return option.starts_with('-') && !is_long_option(option);
}

template <class Keep>
std::vector<std::string> pick_options(const std::vector<std::string>& options, Keep keep, bool remove_prefix) {
    std::vector<std::string> result;
    for (const std::string& option : options) {
        if (keep(option)) {
            result.push_back(remove_prefix ? option.substr(is_long_option(option) ? 2 : 1) : option);
        }
    }
    return result;
}

[[nodiscard]] bool listed(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

std::vector<std::string> TArgDescriptorRec::Optoptions(bool remove_prefix) const {
    return pick_options(
        options, [](std::string_view option) { return option.starts_with('-'); }, remove_prefix);
}

std::vector<std::string> TArgDescriptorRec::OptShortoptions(bool remove_prefix) const {
    return pick_options(options, is_short_option, remove_prefix);
}

std::vector<std::string> TArgDescriptorRec::OptLongoptions(bool remove_prefix) const {
    return pick_options(options, is_long_option, remove_prefix);
}

std::string TArgDescriptorRec::OptShortest(bool remove_prefix) const {
    std::string shortest;
    bool found = false;
    for (const std::string& option : options) {
        const std::string_view candidate =
            remove_prefix ? std::string_view(option).substr(std::min(option.find_first_not_of('-'), option.size()))
                          : std::string_view(option);
        if (!found || candidate.size() < shortest.size()) {
            shortest = std::string(candidate);
            found = true;
        }
    }
    return shortest;
}

bool TArgDescriptorRec::IsoptionOf(std::string_view arg) const {
    return listed(Optoptions(true), arg);
}

bool TArgDescriptorRec::IsShortoptionOf(std::string_view arg) const {
    return listed(OptShortoptions(true), arg);
}

bool TArgDescriptorRec::IsLongoptionOf(std::string_view arg) const {
    return listed(OptLongoptions(true), arg);
}

bool TArgDescriptorRec::IsStartOf(std::string_view arg, std::int32_t& match_len) const {
    match_len = 0;
    switch (action) {
        case aact_store_const:
        case aact_store_true:
        case aact_store_false:
        case aact_append_const:
        case aact_count:
            break;
        default:
            return false;
    }
    for (const std::string& option : OptShortoptions(true)) {
        if (!option.empty() && arg.starts_with(option)) {
            match_len = static_cast<std::int32_t>(option.size());
            return true;
        }
    }
    return false;
}

bool TArgDescriptorRec::IsAbbreviation(std::string_view arg) const {
    const std::vector<std::string> longs = OptLongoptions(true);
    return std::any_of(longs.begin(), longs.end(), [arg](std::string_view option) { return option.starts_with(arg); });
}

bool TArgDescriptorRec::Addoption(std::string_view option) {
    if (option.empty() || listed(options, option)) {
        return false;
    }
    options.emplace_back(option);
    return true;
}

bool TArgDescriptorRec::Removeoption(std::string_view option) {
    const auto found = std::find(options.begin(), options.end(), option);
    if (option.empty() || found == options.end()) {
        return false;
    }
    options.erase(found);
    return true;
}

EArgumentException::EArgumentException(IArgumentDescriptorRef desc, const std::string& message)
    : Exception(message), Fdesc(std::move(desc)) {}

EArgumentException::EArgumentException(IArgumentDescriptorRef desc, std::string_view format, FormatArgs args)
    : Exception(vformat_text(format, args)), Fdesc(std::move(desc)) {}

}  // namespace zorv
