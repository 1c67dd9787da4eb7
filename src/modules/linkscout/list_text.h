#pragma once

// To file's text of a two-column list: the column captions, then one line per row, the two
// fields joined by a tab character; lines end CR LF as in the files of the existing system.

#include <string>
#include <vector>

namespace linkscout {

struct ListRow {
    std::string caption;
    std::string value;
};

std::string ListText(const ListRow& captions, const std::vector<ListRow>& rows);

}  // namespace linkscout
