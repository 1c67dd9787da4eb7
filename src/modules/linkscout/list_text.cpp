/*
 * Builds the list's text in one string; a list without rows still yields its caption line.
 */
#include "modules/linkscout/list_text.h"

namespace linkscout {

std::string ListText(const ListRow& captions, const std::vector<ListRow>& rows) {
    std::string text = captions.caption + '\t' + captions.value + "\r\n";
    for (const auto& row : rows) text += row.caption + '\t' + row.value + "\r\n";
    return text;
}

}  // namespace linkscout
