#include "korvan/model/model_provider.h"

#include <utility>

namespace korvan {
namespace {

struct SharedProvider {
    std::recursive_mutex mutex;
    std::unique_ptr<datagate::TDataGateBase> provider;
    datagate::ProviderOptions options;
};

// Allocated once and never destroyed: the provider outlives static destruction unless the
// package frees it explicitly.
SharedProvider& Shared() {
    static auto* shared = new SharedProvider;
    return *shared;
}

}  // namespace

void SetModelProviderOptions(datagate::ProviderOptions options) {
    auto& s = Shared();
    std::lock_guard lock(s.mutex);
    s.options = std::move(options);
}

void FreeModelProvider() noexcept {
    auto& s = Shared();
    std::lock_guard lock(s.mutex);
    s.provider.reset();
}

TModelProviderLease::TModelProviderLease() : lock_(Shared().mutex) {
    auto& s = Shared();
    if (!s.provider) s.provider = std::make_unique<datagate::TDataGateBase>(nullptr, s.options);
    provider_ = s.provider.get();
}

TModelProviderLease::~TModelProviderLease() = default;

TModelTransaction::TModelTransaction(datagate::TDataGateBase& provider)
    : provider_(provider), own_(!provider.InTransaction()) {
    if (own_) provider_.BeginTrans();
    open_ = true;
}

TModelTransaction::~TModelTransaction() { Rollback(); }

void TModelTransaction::Commit() {
    // Still open until the commit went through, so that a refused one is rolled back.
    if (own_) provider_.CommitTrans();
    open_ = false;
}

void TModelTransaction::Rollback() noexcept {
    if (!open_) return;
    open_ = false;
    if (own_) provider_.RollbackTrans();
}

}  // namespace korvan
