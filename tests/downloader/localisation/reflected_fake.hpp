#pragma once

// A plain tree of named objects with typed properties, standing for the GUI's controls in the tests.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "downloader/localisation/localisation.reflect.hpp"

namespace zorv::test {

class FakeObject final : public IReflectedObject, public std::enable_shared_from_this<FakeObject> {
public:
    FakeObject(std::string name, std::string class_name) : name_(std::move(name)), class_(std::move(class_name)) {}
    ~FakeObject() override {
        for (auto& notice : notices_) {
            notice();
        }
    }

    static std::shared_ptr<FakeObject> make(std::string name, std::string class_name,
                                            const std::shared_ptr<FakeObject>& parent = nullptr) {
        auto object = std::make_shared<FakeObject>(std::move(name), std::move(class_name));
        if (parent) {
            object->parent_ = parent;
            parent->children_.push_back(object);
        }
        return object;
    }

    std::string name() const override { return name_; }
    std::string class_name() const override { return class_; }
    IReflectedObjectRef parent() const override { return parent_.lock(); }
    std::vector<IReflectedObjectRef> children() const override { return {children_.begin(), children_.end()}; }
    std::vector<std::string> property_names() const override {
        std::vector<std::string> names;
        for (const auto& [name, value] : properties) {
            names.push_back(name);
        }
        return names;
    }
    std::optional<TPropertyValue> get_property(std::string_view name) const override {
        const auto found = properties.find(std::string(name));
        if (found == properties.end()) {
            return std::nullopt;
        }
        return found->second;
    }
    bool set_property(std::string_view name, const TPropertyValue& value) override {
        const auto found = properties.find(std::string(name));
        if (found == properties.end() || read_only.contains(std::string(name))) {
            return false;
        }
        found->second = value;
        return true;
    }
    void on_destroyed(std::function<void()> notice) override { notices_.push_back(std::move(notice)); }

    std::map<std::string, TPropertyValue> properties;
    std::map<std::string, bool> read_only;

private:
    std::string name_;
    std::string class_;
    std::weak_ptr<FakeObject> parent_;
    std::vector<std::shared_ptr<FakeObject>> children_;
    std::vector<std::function<void()>> notices_;
};

/// A parser that only offers its signing key.
class KeyParser final : public ITranslationParser {
public:
    explicit KeyParser(std::string key) : key_(std::move(key)) {}
    std::string sensitive_key() const override { return key_; }
    ITranslationRef current() const override { return current_; }
    ITranslationRef current_;

private:
    std::string key_;
};

}  // namespace zorv::test
