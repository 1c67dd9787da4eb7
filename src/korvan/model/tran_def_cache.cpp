/*
 * Loads one operator's transaction definitions through the cache's own provider and answers
 * lookups from memory. Refresh queries and reads the rows without holding lock_, then swaps the
 * finished list in, so a lookup waits for a short swap and not for the database. Refresh takes
 * refreshLock_ first and lock_ inside it; code that needs both must keep that order.
 */
#include "korvan/model/tran_def_cache.h"

#include <exception>
#include <utility>

#include "korvan/log/package_log.h"

namespace korvan {
namespace {

using datagate::TDataSet;

// Columns are found by name, so their order in kQuery does not matter. An exception from any
// column leaves the whole record unused: Refresh logs it and goes on with the next row.
TkorTranDefRec ReadRecord(TDataSet& row) {
    const auto integer = [&](const char* name) { return row.FieldByName(name).AsInteger(); };
    const auto boolean = [&](const char* name) { return row.FieldByName(name).AsBoolean(); };
    const auto text = [&](const char* name) { return row.FieldByName(name).AsString(); };
    TkorTranDefRec r;
    r.TranCode = integer("TranCode");
    r.CheckGroup = integer("CheckGroup");
    r.TranPrior = integer("TranPrior");
    r.TranDesc = text("TranDesc");
    r.ToDisplay = boolean("ToDisplay");
    r.ToPrinter = boolean("ToPrinter");
    r.ToCSV = boolean("ToCSV");
    r.IsAlarm = boolean("IsAlarm");
    r.Glyph = integer("Glyph");
    r.SoundFileName = text("SoundFileName");
    r.SoundRepeatNum = integer("SoundRepeatNum");
    return r;
}

}  // namespace

TkorTranDefCache::TkorTranDefCache(datagate::ProviderOptions Options)
    : TkorTranDefCache(std::make_unique<datagate::TDataGateBase>(nullptr, std::move(Options))) {}

TkorTranDefCache::TkorTranDefCache(std::unique_ptr<datagate::TDataGateBase> Provider)
    : provider_(std::move(Provider)) {
    // Refresh and Provider() dereference provider_ without a test, so null is refused here.
    if (!provider_) throw std::invalid_argument("TkorTranDefCache: no provider");
}

TkorTranDefCache::~TkorTranDefCache() { Clear(); }

// operName_ is kept, so Refresh with an empty name after a Clear loads the same operator again.
void TkorTranDefCache::Clear() {
    Records old;
    {
        std::lock_guard lock(lock_);
        old.swap(records_);
    }
    // Records still held by readers live on with them; the rest go here, outside the lock.
}

void TkorTranDefCache::Refresh(std::string_view Name) {
    std::lock_guard refresh(refreshLock_);
    std::string oper;
    {
        std::lock_guard lock(lock_);
        // Stored before the query runs: during the load OperName() already gives the new name
        // while lookups still answer from the old list.
        if (!Name.empty()) operName_ = std::string(Name);
        oper = operName_;
    }
    if (oper.empty()) return;

    std::unique_ptr<datagate::TQuery> query;
    try {
        std::vector<datagate::odbc::Parameter> params{datagate::odbc::Parameter::In(
            datagate::odbc::DataType::Text, datagate::odbc::Value(oper))};
        query = provider_->ExecQuery(kQuery, std::move(params), datagate::keepResult);
    } catch (...) {
        // The definitions of another operator must not stay behind as this one's.
        Clear();
        // operName_ keeps the name that failed, so a later Refresh with an empty name tries it
        // again.
        throw;
    }

    Records fresh;
    while (query && query->Active() && !query->Eof()) {
        try {
            fresh.push_back(std::make_shared<const TkorTranDefRec>(ReadRecord(*query)));
        } catch (const std::exception& e) {
            LogError(kLogTranDefRead, e.what());
        }
        // Runs after a failed read too, otherwise the loop would meet the same row forever.
        try {
            query->Next();
        } catch (const std::exception& e) {
            LogError(kLogTranDefNext, e.what());
            break;
        }
    }
    std::lock_guard lock(lock_);
    // fresh now holds the old records. It was declared before the lock, so it is destroyed after
    // the unlock and no lookup waits while they are freed.
    records_.swap(fresh);
}

std::shared_ptr<const TkorTranDefRec> TkorTranDefCache::GetTranDefByTranCode(int Code) const {
    std::lock_guard lock(lock_);
    // kQuery sets no order, so if a code occurs twice the database decides which row is found.
    for (const auto& r : records_)
        if (r->TranCode == Code) return r;
    return nullptr;
}

std::string TkorTranDefCache::OperName() const {
    std::lock_guard lock(lock_);
    return operName_;
}

int TkorTranDefCache::Count() const {
    std::lock_guard lock(lock_);
    return static_cast<int>(records_.size());
}

}  // namespace korvan
