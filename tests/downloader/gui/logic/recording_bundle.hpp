#pragma once

#include <memory>
#include <string>

#include "core/base/update.interfaces.hpp"

namespace zorv::test {

/// Stands for the update bundle, which the online services provide: it only records what the start-up asks of it.
class RecordingBundle final : public IOnlineBundle {
public:
    [[nodiscard]] EOnlineBundleStatus Status() const override { return status; }
    [[nodiscard]] std::int64_t data_size_current() const override { return 0; }
    [[nodiscard]] std::int64_t data_size_total() const override { return 0; }
    [[nodiscard]] int file_count() const override { return 0; }
    [[nodiscard]] int file_index() const override { return 0; }
    [[nodiscard]] std::int64_t recv_data_current() const override { return 0; }
    [[nodiscard]] std::int64_t recv_data_total() const override { return 0; }
    [[nodiscard]] float current_percent() const override { return 0; }
    [[nodiscard]] float total_percent() const override { return 40; }
    [[nodiscard]] TAutoUpdateRules Rules() const override { return rules; }
    void set_Rules(TAutoUpdateRules value) override { rules = value; }
    [[nodiscard]] bool ElevationRequired() const override { return false; }
    [[nodiscard]] EUpdateFlavors update_flavors() const override { return flavors; }
    [[nodiscard]] TVersionSet version_map() const override { return map; }
    void set_version_map(TVersionSet value) override { map = value; }
    [[nodiscard]] EUpdateCheckFlavor check_flavor() const override { return EUpdateCheckFlavor::updatecheck_automatic; }
    [[nodiscard]] std::string download_link() const override { return {}; }
    [[nodiscard]] std::string machine_id() const override { return {}; }
    [[nodiscard]] std::string machine_uid() const override { return {}; }
    [[nodiscard]] std::string target_directory() const override { return {}; }
    void set_target_directory(std::string_view) override {}
    [[nodiscard]] bool include_langs() const override { return false; }
    void set_include_langs(bool) override {}
    void RegisterNotifier(std::shared_ptr<IOnlineBundleNotifier> value) override { notifier = std::move(value); }
    void done() override {}
    bool reset() override { return ++resets, true; }
    bool have_release_notes(std::string&) override { return false; }
    bool have_update(std::shared_ptr<IAvailableVersion>&) override { return false; }
    bool start_check_update_avail(EUpdateCheckFlavor flavor) override {
        checked_flavor = flavor;
        return ++checks, true;
    }
    void cancel() override { ++cancels; }
    bool resume() override { return ++resumes, true; }
    bool start_update() override { return false; }
    bool is_search_advised(TAutoUpdateRules, TVersionSet, bool) override { return true; }
    [[nodiscard]] std::shared_ptr<ILogGroup> log_group() const override { return {}; }
    bool log_group_init(std::shared_ptr<ILogGroup>&, const std::shared_ptr<ILogGroup>&) override { return false; }
    bool log_group_init(std::shared_ptr<ILogGroup>&, std::string_view, const std::shared_ptr<ILogGroup>&) override {
        return false;
    }
    [[nodiscard]] bool have_log_group(std::shared_ptr<ILogGroup>&) const override { return false; }
    bool log_group_assign(const std::shared_ptr<ILogGroup>&, ELogGroupAssignMode) override { return false; }
    bool log_group_assign(const std::shared_ptr<IObjectWithLog>&, ELogGroupAssignMode) override { return false; }
    bool AddLog(Tlog_kind, std::string_view, const std::shared_ptr<ILogCategory>&) override { return false; }
    bool AddLog(Tlog_kind, std::string_view, FormatArgs, const std::shared_ptr<ILogCategory>&) override {
        return false;
    }
    bool AddLog(std::shared_ptr<ILogEvent>&, Tlog_kind, std::string_view,
                const std::shared_ptr<ILogCategory>&) override {
        return false;
    }
    bool AddLog(std::shared_ptr<ILogEvent>&, Tlog_kind, std::string_view, FormatArgs,
                const std::shared_ptr<ILogCategory>&) override {
        return false;
    }
    [[nodiscard]] std::string log_generate_report(bool) const override { return "<b>server said no</b>"; }

    EOnlineBundleStatus status = EOnlineBundleStatus::obs_ready;
    EUpdateFlavors flavors{EUpdateFlavor::update_enginepack};
    std::shared_ptr<IOnlineBundleNotifier> notifier;
    EUpdateCheckFlavor checked_flavor = EUpdateCheckFlavor::updatecheck_automatic;
    int resets = 0;
    TAutoUpdateRules rules = TAutoUpdateRules::UpdateRule_Never;
    TVersionSet map;
    int checks = 0;
    int cancels = 0;
    int resumes = 0;
};

}  // namespace zorv::test
