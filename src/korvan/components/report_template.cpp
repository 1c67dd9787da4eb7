/*
 * Converts report templates and user records to and from their XML text, and keeps a template's
 * door list sorted for searching. Reading goes through Parse: numeric attribute names are made
 * legal, pugixml loads the text, then references in attribute values are decoded; the fields are
 * filled from that tree. Writing builds a tree and hands it to Save. The setters assign fields one
 * by one as they read them, so a missing part affects only its own fields. Exceptions derived from
 * std::exception are logged and do not reach the caller.
 */
#include "korvan/components/report_template.h"

#include <algorithm>
#include <exception>
#include <pugixml.hpp>
#include <sstream>

#include "korvan/comm/text_utils.h"
#include "korvan/components/xml_text.h"
#include "korvan/log/package_log.h"
#include "platform/xml_reference.h"

namespace korvan {
namespace {

constexpr int kXmlLogCode = 4001;

// Stored texts may hold line breaks inside attribute values (the door list); the parser must
// keep them rather than turn them into blanks. No DOCTYPE is read, so no entity is ever
// expanded. References are decoded afterwards (DecodeReferences).
constexpr unsigned kParseOptions =
    pugi::parse_default & ~pugi::parse_wconv_attribute & ~pugi::parse_escapes;

// Decodes the references of every attribute below node; false when one names character 0,
// which would cut its value short: such a text is malformed.
bool DecodeReferences(pugi::xml_node node) {
    // set_value copies the decoded string into the document, so the temporary may die at the end
    // of each round. On false the tree stays partly decoded, and Parse then reports the whole text
    // as failed.
    for (pugi::xml_attribute a : node.attributes()) {
        const auto value = platform::DecodeXmlReferences(a.value());
        if (!value) return false;
        a.set_value(value->c_str());
    }
    for (pugi::xml_node child : node.children())
        if (!DecodeReferences(child)) return false;
    return true;
}

// Decoding has to follow loading: a decoded quote or angle bracket would otherwise be taken for
// markup. load_buffer makes its own copy, so prepared need not outlive this call.
bool Parse(pugi::xml_document& doc, std::string_view text) {
    const std::string prepared = xml_text::ProtectNumericAttributeNames(text);
    return doc.load_buffer(prepared.data(), prepared.size(), kParseOptions, pugi::encoding_utf8) &&
           DecodeReferences(doc);
}

std::string Save(const pugi::xml_document& doc) {
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

// Parse has renamed attributes that start with a digit, so a lookup by the plain name "3" would
// find nothing. A missing attribute comes back as a null handle that tests false.
pugi::xml_attribute Attr(pugi::xml_node node, std::string_view name) {
    return node.attribute(xml_text::AttributeKey(name).c_str());
}

int IntOf(pugi::xml_attribute a) { return Str2IntDef(a.value(), 0); }

// SetDoors, AddDoor and DoorInList all depend on this one order; changing it in one place only
// would break the binary search.
bool DoorLess(const std::string& a, const std::string& b) {
    return xml_text::CompareText(a, b) < 0;
}

}  // namespace

std::string TReportTemplate::GetXML() const {
    try {
        pugi::xml_document doc;
        auto root = doc.append_child("TEMPLATE");
        root.append_attribute("Name") = Name.c_str();
        root.append_attribute("Description") = Description.c_str();
        auto info = root.append_child("INFO");
        info.append_attribute("IntervalType") = IntervalType;
        // Assigning to a pugixml attribute copies the characters at once, so the temporary string
        // is needed only within the statement.
        info.append_attribute("StartDate") = xml_text::FormatDateTime(StartDate).c_str();
        info.append_attribute("EndDate") = xml_text::FormatDateTime(EndDate).c_str();
        info.append_attribute("RuleID") = RuleID;
        info.append_attribute("Doors") = xml_text::JoinLines(doors_).c_str();
        auto params = info.append_child("PARAMS");
        // Only set members are written: bits 0 and 3 give 0="True" 3="True". XML forbids such
        // names, but pugixml writes them as given and Parse copes with them on the way back. With
        // no bit set, PARAMS is still written, empty.
        for (std::size_t i = 0; i < Params.size(); ++i) {
            if (Params.test(i)) params.append_attribute(std::to_string(i).c_str()) = "True";
        }
        return Save(doc);
    } catch (const std::exception&) {
        LogError(kXmlLogCode, "TReportTemplate.GetXML error");
        return {};
    }
}

void TReportTemplate::SetXML(std::string_view text) {
    try {
        pugi::xml_document doc;
        if (!Parse(doc, text)) {
            LogError(kXmlLogCode, "TReportTemplate.SetXML error");
            return;
        }
        auto root = doc.document_element();
        // INFO may be the root itself or a direct child of a root of any name. Without it nothing
        // is changed.
        auto info = std::string_view(root.name()) == "INFO" ? root : root.child("INFO");
        if (!info) return;

        auto intervalType = info.attribute("IntervalType");
        IntervalType = intervalType ? IntOf(intervalType) : 1;

        // EndDate is read only after StartDate was; whatever was read stays.
        if (auto start = xml_text::ParseDateTime(info.attribute("StartDate").value())) {
            StartDate = *start;
            if (auto end = xml_text::ParseDateTime(info.attribute("EndDate").value())) {
                EndDate = *end;
            } else {
                // Without a valid pair of dates the interval type read above is overruled.
                // IntervalType="3" with a good StartDate and an empty EndDate stores the start,
                // keeps the old EndDate and ends with type 1.
                IntervalType = 1;
            }
        } else {
            IntervalType = 1;
        }

        // A missing RuleID keeps the old value, whereas missing Doors or PARAMS below clear
        // theirs.
        if (auto rule = info.attribute("RuleID")) RuleID = IntOf(rule);

        if (auto doors = info.attribute("Doors")) {
            SetDoors(xml_text::SplitLines(doors.value()));
        } else {
            doors_.clear();
        }

        Params.reset();
        if (auto params = info.child("PARAMS")) {
            for (std::size_t i = 0; i < Params.size(); ++i) {
                // The attribute's presence sets the member; its value is not looked at.
                if (Attr(params, std::to_string(i))) Params.set(i);
            }
        }
    } catch (const std::exception&) {
        LogError(kXmlLogCode, "TReportTemplate.SetXML error");
    }
}

void TReportTemplate::SetDoors(std::vector<std::string> doors) {
    // Being stable, the sort keeps doors that differ only in case in the order given.
    std::stable_sort(doors.begin(), doors.end(), DoorLess);
    doors_ = std::move(doors);
}

void TReportTemplate::AddDoor(std::string door) {
    // upper_bound places the new door behind its equals, as the stable sort would: adding "B" to
    // "a", "b" gives "a", "b", "B". Duplicates are kept.
    const auto at = std::upper_bound(doors_.begin(), doors_.end(), door, DoorLess);
    doors_.insert(at, std::move(door));
}

bool TReportTemplate::DoorInList(std::string_view door) const {
    const auto at = std::lower_bound(
        doors_.begin(), doors_.end(), door,
        [](const std::string& a, std::string_view b) { return xml_text::CompareText(a, b) < 0; });
    // lower_bound yields the first door not less than the one sought, which may be a different
    // one: searching "c" in "a", "d" stops at "d". Hence the equality test, made only after the
    // end is ruled out.
    return at != doors_.end() && xml_text::CompareText(*at, door) == 0;
}

std::string TUserInfo::GetAsXML() const {
    try {
        pugi::xml_document doc;
        auto user = doc.append_child("USERINFO");
        user.append_attribute("ID") = ID;
        user.append_attribute("FIRSTNAME") = FirstName.c_str();
        user.append_attribute("SECONDNAME") = SecondName.c_str();
        user.append_attribute("THIRDNAME") = ThirdName.c_str();
        user.append_attribute("SCHID") = SchID;
        return Save(doc);
    } catch (const std::exception&) {
        LogError(kXmlLogCode, "TUserInfo.GetAsXML error");
        return {};
    }
}

void TUserInfo::SetAsXML(std::string_view text) {
    if (text.empty()) return;
    try {
        pugi::xml_document doc;
        if (!Parse(doc, text)) {
            LogError(kXmlLogCode, "TUserInfo.SetAsXML error");
            return;
        }
        auto root = doc.document_element();
        // The record may be the root or lie at any depth below it; find_node returns the first
        // match.
        auto user = std::string_view(root.name()) == "USERINFO"
                        ? root
                        : root.find_node([](pugi::xml_node n) {
                              return n.type() == pugi::node_element &&
                                     std::string_view(n.name()) == "USERINFO";
                          });
        if (!user) return;
        if (auto a = user.attribute("ID")) ID = IntOf(a);
        // An attribute that is present but empty clears the name; only an absent one keeps it.
        if (auto a = user.attribute("FIRSTNAME")) FirstName = a.value();
        if (auto a = user.attribute("SECONDNAME")) SecondName = a.value();
        if (auto a = user.attribute("THIRDNAME")) ThirdName = a.value();
        if (auto a = user.attribute("SCHID")) SchID = IntOf(a);
    } catch (const std::exception&) {
        LogError(kXmlLogCode, "TUserInfo.SetAsXML error");
    }
}

}  // namespace korvan
