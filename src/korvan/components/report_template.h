#pragma once

#include <bitset>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"
#include "platform/export.h"

namespace korvan {

// A report template as the host stores it: its XML text form is
//   <TEMPLATE Name=".." Description="..">
//     <INFO IntervalType=".." StartDate=".." EndDate=".." RuleID=".." Doors="..">
//       <PARAMS 0="True" 3="True"/>
//     </INFO>
//   </TEMPLATE>
class KV_EXPORT TReportTemplate {
  public:
    using TParams = std::bitset<8>;  // members 0..7

    int RuleID = 0;
    int IntervalType = 0;
    platform::TDateTime EndDate = 0;
    platform::TDateTime StartDate = 0;
    std::string Description;
    std::string Name;
    TParams Params;

    // The XML text; empty (and a line in error.log) when it cannot be built.
    std::string GetXML() const;
    // Fills the template from a text (Name and Description are not read). A text that cannot
    // be parsed changes nothing and is logged.
    void SetXML(std::string_view text);

    // Doors stay sorted without regard to letter case, the order DoorInList searches.
    const std::vector<std::string>& Doors() const { return doors_; }
    void SetDoors(std::vector<std::string> doors);
    void AddDoor(std::string door);
    void ClearDoors() { doors_.clear(); }
    // True when Doors holds the text, letters compared without regard to case.
    bool DoorInList(std::string_view door) const;

  private:
    std::vector<std::string> doors_;
};

// A user record: <USERINFO ID=".." FIRSTNAME=".." SECONDNAME=".." THIRDNAME=".." SCHID=".."/>
class KV_EXPORT TUserInfo {
  public:
    int ID = 0;
    std::string FirstName;
    std::string SecondName;
    std::string ThirdName;
    int SchID = 0;  // the user's schedule

    std::string GetAsXML() const;
    // An empty text changes nothing; only the attributes present are read.
    void SetAsXML(std::string_view text);
};

}  // namespace korvan
