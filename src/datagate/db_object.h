#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datagate/dataset.h"
#include "platform/export.h"

namespace datagate {

class TDataGateBase;

// What a user-interface control binds to: the dataset it shows.
struct TDataSource {
    TDataSet* DataSet = nullptr;
};

// A dataset bound to a provider that opens itself again on the provider's current connection.
class KV_EXPORT TDBaseObject {
  public:
    // Nothing is opened yet. The provider is not owned and must outlive the object.
    TDBaseObject(TDataGateBase* Provider, TCommandType CommandType, std::string CommandText);
    virtual ~TDBaseObject();
    TDBaseObject(const TDBaseObject&) = delete;
    TDBaseObject& operator=(const TDBaseObject&) = delete;

    // (Re)opens the dataset on the provider's connection and points the data source to it. A
    // lost connection is repaired once through the provider and the open tried again; a failure
    // that remains, or one of the command itself, is logged and leaves the dataset closed. Never
    // raises. Does nothing without a provider.
    void Reconnect();

    std::unique_ptr<TCommandDataSet> DataSet;
    std::unique_ptr<TDataSource> DataSource;
    TCommandType CommandType;
    std::string CommandText;
    TDataGateBase* Provider;
};

using TCallBackFunc = std::function<bool(TDBaseObject& iter, int param)>;

// An owning list of bound datasets with a search by callback.
class KV_EXPORT TMyList {
  public:
    // Index of the new item.
    std::size_t Add(std::unique_ptr<TDBaseObject> item);
    std::size_t Count() const { return items_.size(); }
    TDBaseObject* Items(std::size_t index) const { return items_.at(index).get(); }
    void Clear() { items_.clear(); }

    // The first item, from index 0 up, for which Callback answers true; null when none does or
    // no callback is given.
    TDBaseObject* FindItem(const TCallBackFunc& Callback, int Param) const;

  private:
    std::vector<std::unique_ptr<TDBaseObject>> items_;
};

class KV_EXPORT TCalendarEntry {
  public:
    TCalendarEntry(int ValueA, int ValueB) : ValueA(ValueA), ValueB(ValueB) {}
    int ValueA;
    int ValueB;
};

// An owning list of number pairs walked with a cursor.
class KV_EXPORT TCyclesCalendar {
  public:
    int Cursor = 0;

    // Index of the new entry.
    int AddRecord(int ValueA, int ValueB);
    void GoFirst() { Cursor = 0; }
    void GoNext() { ++Cursor; }
    // The entry at the cursor; null at or past the end.
    TCalendarEntry* GetEntry() const;
    // Replaces the entry at the cursor (the old one is freed); nothing at or past the end.
    void SetEntry(std::unique_ptr<TCalendarEntry> entry);
    std::size_t Count() const { return entries_.size(); }

  private:
    bool AtEntry() const;
    std::vector<std::unique_ptr<TCalendarEntry>> entries_;
};

}  // namespace datagate
