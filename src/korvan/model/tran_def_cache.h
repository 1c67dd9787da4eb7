#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "datagate/data_gate_base.h"
#include "platform/export.h"

namespace korvan {

// Log codes of the transaction-definition cache.
// 170 marks a record that could not be freed while clearing; records here are plain values,
// whose release cannot fail.
inline constexpr int kLogTranDefClear = 170;
inline constexpr int kLogTranDefNext = 171;  // moving to the next row failed: the load stops
inline constexpr int kLogTranDefRead = 172;  // one row could not be read: it is skipped

// How one transaction (event) code is shown to an operator.
struct TkorTranDefRec {
    int TranCode = 0;
    int CheckGroup = 0;
    int TranPrior = 0;
    std::string TranDesc;
    bool ToDisplay = false;
    bool ToPrinter = false;
    bool ToCSV = false;
    bool IsAlarm = false;
    int Glyph = 0;
    std::string SoundFileName;
    int SoundRepeatNum = 0;
};

// The transaction definitions of one operator, with a provider of its own. Lookups may run on
// any thread: they get records that stay valid however long they are kept, and a refresh
// replaces the whole list at once, so a reader sees the old definitions or the new ones, never
// an empty or half-filled list.
class KV_EXPORT TkorTranDefCache {
  public:
    // The definitions of the operator whose name is the one bound parameter.
    static constexpr const char* kQuery =
        "SELECT td.TranDesc, td.CheckGroup, td.Glyph, ts.* FROM TransDesc td "
        "JOIN TransSettings ts ON ts.TranCode = td.TranCode "
        "JOIN Operator o ON ts.Oper_ID = o.ID_Oper "
        "WHERE o.OperName = ?";

    // Creates the provider, which connects.
    explicit TkorTranDefCache(datagate::ProviderOptions Options = {});
    // With a provider made by the caller (owned from here on).
    explicit TkorTranDefCache(std::unique_ptr<datagate::TDataGateBase> Provider);
    virtual ~TkorTranDefCache();
    TkorTranDefCache(const TkorTranDefCache&) = delete;
    TkorTranDefCache& operator=(const TkorTranDefCache&) = delete;

    void Clear();
    // Reloads the definitions of Name, or of the operator last refreshed for when Name is
    // empty; nothing when there is none. Rows that cannot be read are logged (172) and skipped;
    // a failure to move on is logged (171) and ends the load with the rows read so far. When
    // the query itself fails the cache is emptied and the error raised.
    void Refresh(std::string_view Name);
    // The first definition of that code, or null.
    std::shared_ptr<const TkorTranDefRec> GetTranDefByTranCode(int Code) const;

    std::string OperName() const;
    int Count() const;
    datagate::TDataGateBase& Provider() const { return *provider_; }

  private:
    using Records = std::vector<std::shared_ptr<const TkorTranDefRec>>;

    std::unique_ptr<datagate::TDataGateBase> provider_;
    std::mutex refreshLock_;   // one refresh at a time on the provider
    mutable std::mutex lock_;  // records_ and operName_
    Records records_;
    std::string operName_;
};

}  // namespace korvan
