#pragma once

// The analysis of one instance as rows of the result list (parameter, value, note), run on a
// worker so that the wizard stays responsive and can stop it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "modules/datacheck/check_run.h"
#include "modules/datacheck/provider.h"
#include "modules/datacheck/utils.h"
#include "platform/dictionary.h"

namespace datacheck {

struct ResultRow {
    std::string param;
    std::string value;
    std::string note;

    bool operator==(const ResultRow&) const = default;
};
using ResultRows = std::vector<ResultRow>;

// What the wizard asks of the computer and of a server.
class DatabaseChecker {
  public:
    virtual ~DatabaseChecker() = default;
    virtual TDataCheckList FindDatabases() = 0;
    virtual bool NativeClient(std::string& version) = 0;
    // Connects to instance and runs the checks; nullopt when the connection failed, with its
    // reason in stop.reason; with a flag, stop says why the run stopped. Throws what escapes
    // the checks.
    virtual std::optional<std::uint8_t> Check(const std::string& instance, TResults& results,
                                              CheckStop& stop) = 0;
    // From any thread: the running check ends as soon as it can, and later ones at once.
    virtual void Cancel() = 0;
    // Empty when the database log can be written; else the file that cannot be.
    virtual std::string UnwritableLog() = 0;
};

// The real computer and servers.
class ServerChecker : public DatabaseChecker {
  public:
    explicit ServerChecker(datagate::ProviderOptions options = DataCheckOptions())
        : options_(std::move(options)) {}

    TDataCheckList FindDatabases() override;
    bool NativeClient(std::string& version) override;
    std::optional<std::uint8_t> Check(const std::string& instance, TResults& results,
                                      CheckStop& stop) override;
    void Cancel() override;
    std::string UnwritableLog() override;

  private:
    struct Attempt;

    datagate::ProviderOptions options_;
    std::mutex mutex_;
    bool cancelled_ = false;
    std::shared_ptr<Attempt> running_;
};

// "%s" markers replaced by args in order; texts come from dictionaries, so nothing else in
// them is interpreted.
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args);

// What kept an analysis from checking a database, in the words of its rows; empty when a
// database was checked.
using Failures = std::vector<std::string>;

// Appends the rows of the analysis to rows; instance empty: the search found none. Throws
// what escapes the checks, with the rows so far kept.
Failures CollectRows(DatabaseChecker& checker, const std::string& instance,
                     const platform::Dictionary* dictionary, ResultRows& rows);

// The closing page's text: the summary of the checks, or what kept them from a database.
std::string EndPageText(const Failures& failures, const platform::Dictionary* dictionary);

// One analysis on a worker thread.
class AnalysisJob {
  public:
    // rows, what failed, and the text of an escaped error (empty when none; it is also the
    // last failure); called on the worker.
    using Done = std::function<void(ResultRows rows, Failures failures, std::string error)>;

    ~AnalysisJob() { Wait(); }
    void Start(DatabaseChecker& checker, std::string instance,
               const platform::Dictionary* dictionary, Done done);
    void Cancel();
    void Wait();

  private:
    DatabaseChecker* checker_ = nullptr;
    std::thread worker_;
};

}  // namespace datacheck
