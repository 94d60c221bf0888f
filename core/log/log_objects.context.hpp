#pragma once

// Contexts (named objects that events point to, kept per tree by uid) and categories (the events that bear one
// name, kept per process by name).

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/log/log_interfaces.hpp"

namespace zorv {

class TLogContext final : public ILogContext, public ILogSaver, public std::enable_shared_from_this<TLogContext> {
public:
    /// Takes the next uid of the counter that events use.
    TLogContext();

    [[nodiscard]] std::uint32_t uid() const override { return NMuid; }
    /// For the loaders, which give the context its stored uid.
    void set_uid(std::uint32_t uid) noexcept { NMuid = uid; }
    [[nodiscard]] std::string category() const override;
    [[nodiscard]] std::string name() const override;
    [[nodiscard]] std::string prefix() const override;
    void set_category(std::string_view value) override;
    void set_name(std::string_view value) override;
    void set_prefix(std::string_view value) override;
    [[nodiscard]] std::int32_t state_hash() const override;
    bool add_opaque(const void* opaque) override;
    bool add_thread(std::uint32_t thread_id) override;
    void clear() override;
    [[nodiscard]] bool find_opaque(const void* opaque) const override;
    [[nodiscard]] bool find_thread_id(std::uint32_t thread_id) const override;
    [[nodiscard]] bool allowed_thread() const override;

    void save_inner(TStream& stream) const;
    void load_inner(TStream& stream);
    void save_to_stream(TStream& stream, bool write_header) const override;
    void save_to_json(JsonObject& target, bool embed_classname) const override;
    void load_from_json(const JsonObject& source) override;

private:
    mutable std::shared_mutex FMrew;
    std::uint32_t NMuid;
    std::string Fname;
    std::string Fprefix;
    std::string Fcategory;
    std::vector<const void*> Fopaques;
    std::vector<std::uint32_t> FthreadIds;
};

class TLogContextDictionary final : public ILogContextDictionary {
public:
    [[nodiscard]] std::int32_t Count() const override;
    [[nodiscard]] std::vector<ILogContextRef> ToArray() const override;
    bool add(const ILogContextRef& item) override;
    bool remove(const ILogContextRef& item) override;
    void clear() override;
    bool find(const void* opaque, ILogContextRef& context) const override;
    bool find(std::string_view name, ILogContextRef& context, bool or_add) override;
    bool find(const ILogContextRef& context, bool or_add) override;
    bool find(std::uint32_t uid, ILogContextRef& context) const override;

    /// The array of every context under "TLogContextDictionary".
    void save_to_json(JsonObject& target) const;
    /// Adds one context per element of that array; a uid that is present already raises `EListError`, after the
    /// entries before it were added.
    void load_from_json(const JsonObject& source);

private:
    mutable std::shared_mutex FMrew;
    std::unordered_map<std::uint32_t, ILogContextRef> FDict;
};

/// Membership is a hash look-up; the events keep the order in which they entered.
class TLogCategory final : public ILogCategory, public ILogSaver, public std::enable_shared_from_this<TLogCategory> {
public:
    /// The uid is the FNV-1a hash of the name in UTF-16LE.
    explicit TLogCategory(std::string_view name);
    TLogCategory(std::string_view name, std::uint32_t uid);

    [[nodiscard]] std::uint32_t uid() const override { return NMuid; }
    [[nodiscard]] std::string name() const override { return Fname; }
    [[nodiscard]] TLogEventList events() const override;
    [[nodiscard]] bool contains(const ILogEventRef& event) const override;
    /// The position among the events in the order they entered; -1 when absent.
    [[nodiscard]] std::int32_t indexof(const ILogEventRef& event) const;
    bool add(const ILogEventRef& event) override;
    bool remove(const ILogEventRef& event) override;
    void clear() override;
    [[nodiscard]] std::size_t size() const;

    void save_inner(TStream& stream) const;
    void load_inner(TStream& stream);
    void save_to_stream(TStream& stream, bool write_header) const override;
    void save_to_json(JsonObject& target, bool embed_classname) const override;
    void load_from_json(const JsonObject& source) override;

private:
    mutable std::shared_mutex FMrew;
    std::uint32_t NMuid;
    std::string Fname;
    std::uint64_t Fnext = 0;
    std::map<std::uint64_t, ILogEventRef> FEvents;
    std::unordered_map<const ILogEvent*, std::uint64_t> FIndex;
};

class TLogCategoryDictionary final : public IlogCategoryDictionary {
public:
    [[nodiscard]] std::int32_t count() const override;
    [[nodiscard]] TLogEventList Getevents(std::string_view category_name) const override;
    [[nodiscard]] std::vector<ILogCategoryRef> ToArray() const override;
    [[nodiscard]] std::vector<std::string> ToStringArray() const;
    ILogCategoryRef add_event(std::string_view category, const ILogEventRef& event) override;
    bool remove_event(std::string_view category, const ILogEventRef& event) override;
    bool update_event(const ILogEventRef& event, std::string_view old_cat, std::string_view new_cat,
                      ILogCategoryRef& cat) override;
    ILogCategoryRef add_category(std::string_view name, std::uint32_t id) override;
    void clear() override;
    bool find(std::string_view name, ILogCategoryRef& category, bool or_add) override;
    bool find(std::uint32_t uid, ILogCategoryRef& category) const override;

    /// The array of every category under "TLogCategoryDictionary".
    void save_to_json(JsonObject& target) const;
    /// Adds one category per element; a name that is present already raises `EListError`.
    void load_from_json(const JsonObject& source);

private:
    [[nodiscard]] ILogCategoryRef locked_find(std::string_view name) const;

    mutable std::shared_mutex FMrew;
    std::unordered_map<std::string, ILogCategoryRef> FCategories;
};

}  // namespace zorv
