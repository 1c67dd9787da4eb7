#pragma once

#include <memory>
#include <mutex>

#include "datagate/data_gate_base.h"
#include "platform/export.h"

namespace korvan {

// The object model's own database provider, shared by the keyboards and the zone, area and
// relay writers (the controller lists have another one). It is created on first use and kept
// until FreeModelProvider; it is never freed by static destruction, whose order relative to the
// ODBC driver manager is unknown. One lease at a time holds it, so no two threads ever use the
// connection together.

// Options of the provider created next (by default those of an installed system). Has no effect
// on a provider that already exists.
KV_EXPORT void SetModelProviderOptions(datagate::ProviderOptions options);

// Frees the provider, waiting for the lease that holds it. The next use creates a new one.
KV_EXPORT void FreeModelProvider() noexcept;

// Exclusive use of the shared provider for the length of one operation; creates the provider
// when there is none (which connects, and does not return before the first connection loop has
// ended). Re-entrant on one thread.
class KV_EXPORT TModelProviderLease {
  public:
    TModelProviderLease();
    ~TModelProviderLease();
    TModelProviderLease(const TModelProviderLease&) = delete;
    TModelProviderLease& operator=(const TModelProviderLease&) = delete;

    datagate::TDataGateBase& Provider() const { return *provider_; }
    datagate::TDataGateBase* operator->() const { return provider_; }

  private:
    std::unique_lock<std::recursive_mutex> lock_;
    datagate::TDataGateBase* provider_ = nullptr;
};

// One transaction around a whole save: rolled back unless committed. When the connection is
// already inside a transaction (the caller's), that one is used and left to its owner.
class KV_EXPORT TModelTransaction {
  public:
    explicit TModelTransaction(datagate::TDataGateBase& provider);
    ~TModelTransaction();
    TModelTransaction(const TModelTransaction&) = delete;
    TModelTransaction& operator=(const TModelTransaction&) = delete;

    void Commit();
    void Rollback() noexcept;

  private:
    datagate::TDataGateBase& provider_;
    bool own_ = false;
    bool open_ = false;
};

}  // namespace korvan
