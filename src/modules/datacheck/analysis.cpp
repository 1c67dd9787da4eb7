#include "modules/datacheck/analysis.h"

#include "modules/datacheck/const_var.h"
#include "modules/datacheck/provider.h"

namespace datacheck {

TDataCheckList ServerChecker::FindDatabases() {
    TDataCheckList list;
    TDataCheckUtils::FindDatabases(list);
    return list;
}

bool ServerChecker::NativeClient(std::string& version) {
    return TDataCheckUtils::IsNativeClientIntalled(version);
}

std::optional<std::uint8_t> ServerChecker::Check(const std::string& instance, TResults& results) {
    TDataCheckProvider provider(instance);
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) provider.Cancel();
        running_ = &provider;
    }
    struct Forget {
        ServerChecker& checker;
        ~Forget() {
            std::lock_guard lock(checker.mutex_);
            checker.running_ = nullptr;
        }
    } forget{*this};
    if (provider.Error.State != datagate::ErrNoError) return std::nullopt;
    return provider.CheckDBServer(results);
}

void ServerChecker::Cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (running_) running_->Cancel();
}

std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.substr(i, 2) == "%s" && next != args.end()) {
            out += *next++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

void CollectRows(DatabaseChecker& checker, const std::string& instance,
                 const platform::Dictionary* dictionary, ResultRows& rows) {
    const auto tr = [&](std::string_view text) {
        return dictionary ? dictionary->translate(text) : std::string(text);
    };
    std::string version;
    if (!checker.NativeClient(version)) {
        rows.push_back({tr(kMsgNoNativeClient), "", ""});
        return;
    }
    rows.push_back({"Native client", FormatText(tr(kMsgVersionInstalled), {version}), ""});
    if (instance.empty()) {
        rows.push_back({tr(kMsgNoServer), "", ""});
        return;
    }
    TResults results;
    const auto flags = checker.Check(instance, results);
    if (!flags) {
        rows.push_back({FormatText(tr(kMsgConnectionFailed), {instance, "master"}), "", ""});
        return;
    }
    if (*flags & cfConnectionClosed) rows.push_back({tr(kMsgConnectionClosed), "", ""});
    if (*flags & cfNoDatabase) rows.push_back({tr(kMsgNoDatabase), "", ""});
    if (*flags & cfAppRoleFailed) rows.push_back({tr(kMsgNoAppRole), "", ""});
    for (const auto& r : results) rows.push_back({tr(r.Param), r.Val, tr(r.Descr)});
}

void AnalysisJob::Start(DatabaseChecker& checker, std::string instance,
                        const platform::Dictionary* dictionary, Done done) {
    Wait();
    checker_ = &checker;
    worker_ =
        std::thread([&checker, instance = std::move(instance), dictionary, done = std::move(done)] {
            ResultRows rows;
            std::string error;
            try {
                CollectRows(checker, instance, dictionary, rows);
            } catch (const std::exception& e) {
                error = e.what();
            } catch (...) {
                error = "Unknown error";
            }
            done(std::move(rows), std::move(error));
        });
}

void AnalysisJob::Cancel() {
    if (checker_ && worker_.joinable()) checker_->Cancel();
}

void AnalysisJob::Wait() {
    if (worker_.joinable()) worker_.join();
}

}  // namespace datacheck
