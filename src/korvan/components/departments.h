#pragma once

#include <string>

#include "korvan/components/object_list.h"
#include "platform/export.h"

namespace korvan {

// One department; ParentID is the key of the department above it.
class KV_EXPORT TDepartament {
  public:
    int ID = 0;
    int ParentID = 0;
    std::string Name;
};

// Kept by the host in ascending ParentID order.
class KV_EXPORT TDepartList : public TObjectList<TDepartament> {
  public:
    // Index of the first department with that ParentID, or -1.
    int FindIndexByParent(int parentId) const;
};

}  // namespace korvan
