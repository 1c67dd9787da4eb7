/*
 * Checks one database instance in the background and turns the outcome into rows and failure
 * texts. AnalysisJob runs CollectRows on a joinable worker; CollectRows calls Check, which in
 * ServerChecker starts a second, detached thread and waits for it, so that a cancel can end the
 * wait while that thread is still busy. Both sides own the Attempt they share, which has its own
 * mutex. Where both locks are needed, the checker's mutex_ is taken before the Attempt's.
 */
#include "modules/datacheck/analysis.h"

#include <condition_variable>

#include "modules/datacheck/const_var.h"
#include "platform/log_file.h"
#include "platform/paths.h"

namespace datacheck {

TDataCheckList ServerChecker::FindDatabases() {
    TDataCheckList list;
    TDataCheckUtils::FindDatabases(list);
    return list;
}

bool ServerChecker::NativeClient(std::string& version) {
    // The driver of the settings that the connection will use.
    const auto environment = options_.environment.value_or(datagate::DefaultEnvironment());
    return TDataCheckUtils::IsNativeClientIntalled(version, environment.settingsFileOrDefault());
}

// One check on a thread of its own, and what it leaves for the one who waits for it.
struct ServerChecker::Attempt {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool abandoned = false;
    std::shared_ptr<TDataCheckProvider> provider;  // once made, for a cancel
    std::optional<std::uint8_t> flags;
    TResults results;
    CheckStop stop;
    std::exception_ptr error;

    // Works on locals and locks only to publish, so Cancel can get the mutex while a check is
    // running.
    void Run(const std::string& instance, const datagate::ProviderOptions& options) {
        std::optional<std::uint8_t> outcome;
        TResults found;
        CheckStop why;
        std::exception_ptr failure;
        try {
            auto made = std::make_shared<TDataCheckProvider>(instance, options);
            {
                std::lock_guard lock(mutex);
                provider = made;
                // A Cancel that came while the provider was being made found none to call and only
                // set abandoned; it is passed on here.
                if (abandoned) made->Cancel();
            }
            if (made->Error.State != datagate::ErrNoError)
                why.reason = made->ConnectionError;
            else
                outcome = made->CheckDBServer(found, &why);
        } catch (...) {
            // An exception leaving a thread's function would end the program, so it is stored for
            // Check to rethrow.
            failure = std::current_exception();
        }
        std::lock_guard lock(mutex);
        flags = outcome;
        results = std::move(found);
        stop = std::move(why);
        error = failure;
        done = true;
        changed.notify_all();
    }
};

// Neither the login time-out nor a statement that the server does not let go of can be
// shortened: a cancel leaves the check behind, to end alone with only what it made itself.
std::optional<std::uint8_t> ServerChecker::Check(const std::string& instance, TResults& results,
                                                 CheckStop& stop) {
    auto attempt = std::make_shared<Attempt>();
    {
        // Test and registration share one lock: a Cancel comes either before and is seen here, or
        // after and finds running_ set.
        std::lock_guard lock(mutex_);
        if (cancelled_) throw datagate::Exception(kCheckCancelled);
        running_ = attempt;
    }
    // Clears running_ on every way out, throws included. Being declared before the lock on the
    // Attempt, it is destroyed after it: taking mutex_ with the Attempt's mutex still held would
    // reverse the order in Cancel and could deadlock.
    struct Forget {
        ServerChecker& checker;
        ~Forget() {
            std::lock_guard lock(checker.mutex_);
            checker.running_.reset();
        }
    } forget{*this};
    // Captures copies and nothing of this, because the detached thread may outlive the checker.
    std::thread([attempt, instance, options = options_] {
        attempt->Run(instance, options);
    }).detach();
    std::unique_lock lock(attempt->mutex);
    attempt->changed.wait(lock, [&] { return attempt->done || attempt->abandoned; });
    // A finished check wins over a cancel: its result is still delivered when both flags are set.
    if (!attempt->done) throw datagate::Exception(kCheckCancelled);
    if (attempt->error) std::rethrow_exception(attempt->error);
    stop = std::move(attempt->stop);
    if (!attempt->results.empty()) results = std::move(attempt->results);
    return attempt->flags;
}

void ServerChecker::Cancel() {
    std::lock_guard lock(mutex_);
    // Nothing resets this, so a cancelled checker refuses each later Check.
    cancelled_ = true;
    if (!running_) return;
    std::lock_guard attemptLock(running_->mutex);
    running_->abandoned = true;
    if (running_->provider) running_->provider->Cancel();
    running_->changed.notify_all();
}

std::string ServerChecker::UnwritableLog() {
    const auto file = platform::DataFolder() / kDatabaseLog;
    return platform::AppendToFile(file, "") ? std::string() : file.string();
}

// Inserted text is not scanned again, and markers without an argument stay: "%s: %s" with only A
// gives "A: %s".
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

namespace {

struct Translate {
    const platform::Dictionary* dictionary;
    std::string operator()(std::string_view text) const {
        return dictionary ? dictionary->translate(text) : std::string(text);
    }
};

// Said once, after a failure whose details went to the database log.
void NoteUnwritableLog(DatabaseChecker& checker, const Translate& tr, ResultRows& rows) {
    const auto file = checker.UnwritableLog();
    if (!file.empty()) rows.push_back({tr(kMsgLogUnwritable), file, ""});
}

}  // namespace

Failures CollectRows(DatabaseChecker& checker, const std::string& instance,
                     const platform::Dictionary* dictionary, ResultRows& rows) {
    const Translate tr{dictionary};
    std::string version;
    if (!checker.NativeClient(version)) {
        rows.push_back({tr(kMsgNoNativeClient), "", ""});
        return {rows.back().param};
    }
    rows.push_back({"Native client", FormatText(tr(kMsgVersionInstalled), {version}), ""});
    if (instance.empty()) {
        rows.push_back({tr(kMsgNoServer), "", ""});
        return {rows.back().param};
    }
    TResults results;
    CheckStop stop;
    std::optional<std::uint8_t> flags;
    try {
        flags = checker.Check(instance, results, stop);
    } catch (...) {
        NoteUnwritableLog(checker, tr, rows);
        throw;
    }
    if (!flags) {
        rows.push_back(
            {FormatText(tr(kMsgConnectionFailed), {instance, "master"}), "", stop.reason});
        // Taken before NoteUnwritableLog may append a row, as back() would then be the log's row.
        Failures failures{rows.back().param};
        NoteUnwritableLog(checker, tr, rows);
        return failures;
    }
    Failures failures;
    // Every flag stops the run at one step: one row, with the reason in its note.
    if (*flags != 0) {
        rows.push_back({tr(stop.message), "", stop.reason});
        failures.push_back(rows.back().param);
    }
    // Values found before a stop are listed too, below the row of the failure.
    for (const auto& r : results) rows.push_back({tr(r.Param), r.Val, tr(r.Descr)});
    if (!failures.empty()) NoteUnwritableLog(checker, tr, rows);
    return failures;
}

std::string EndPageText(const Failures& failures, const platform::Dictionary* dictionary) {
    const Translate tr{dictionary};
    if (failures.empty()) return tr(kMsgEndSummary);
    std::string text = tr(kMsgNotChecked) + "\n\n";
    for (const auto& f : failures) text += "\u2022 " + f + "\n";
    return text + "\n" + tr(kMsgExitWithFinish);
}

void AnalysisJob::Start(DatabaseChecker& checker, std::string instance,
                        const platform::Dictionary* dictionary, Done done) {
    // Assigning to a joinable std::thread would end the program, so an earlier run is joined
    // first, which can block. checker and dictionary are not copied and must outlive the worker;
    // done must not call Start or Wait, as the worker would then join itself.
    Wait();
    checker_ = &checker;
    worker_ =
        std::thread([&checker, instance = std::move(instance), dictionary, done = std::move(done)] {
            ResultRows rows;
            Failures failures;
            std::string error;
            try {
                // When this throws, failures stays empty and the error pushed below is the only
                // one; the rows collected until then are still handed on.
                failures = CollectRows(checker, instance, dictionary, rows);
            } catch (const std::exception& e) {
                error = e.what();
            } catch (...) {
                error = "Unknown error";
            }
            if (!error.empty()) failures.push_back(error);
            done(std::move(rows), std::move(failures), std::move(error));
        });
}

void AnalysisJob::Cancel() {
    // Does not join: the worker still calls done, and Wait collects it later.
    if (checker_ && worker_.joinable()) checker_->Cancel();
}

void AnalysisJob::Wait() {
    if (worker_.joinable()) worker_.join();
}

}  // namespace datacheck
