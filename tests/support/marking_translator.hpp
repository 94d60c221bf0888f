#pragma once

#include <string>

#include "core/base/core_interfaces.hpp"
#include "core/base/format.hpp"

namespace zorv::test {

/// Marks every text that passes through it as "[text]", so that a test sees which shown texts are translated.
class MarkingTranslator final : public ITranslator {
public:
    [[nodiscard]] std::string local_path() const override { return {}; }
    [[nodiscard]] ILocaleRef software_locale() const override { return nullptr; }
    bool have_translation(std::string& src) const override {
        src = "[" + src + "]";
        return true;
    }
    bool have_formated_translation(std::string& src, FormatArgs params) const override {
        src = "[" + vformat_text(src, params) + "]";
        return true;
    }
};

}  // namespace zorv::test
