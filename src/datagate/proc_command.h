#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "datagate/exception.h"
#include "datagate/odbc/connection.h"
#include "platform/export.h"

namespace datagate {

// A procedure command that cannot be read: it never reaches the server.
class KV_EXPORT EProcCommandError : public Exception {
  public:
    using Exception::Exception;
    const char* className() const noexcept override { return "EProcCommandError"; }
};

// One argument of a procedure command: Int32 or Int64 for a number, Text for a quoted text.
struct TPair {
    odbc::DataType DataType = odbc::DataType::Int32;
    std::string Text;

    bool operator==(const TPair&) const = default;
};

struct ProcCommand {
    std::string Name;
    std::vector<TPair> Arguments;  // in the order they stand in the text
};

// Reads "name arg arg ..." from its right end: an argument is a number or a text in single
// quotes ('' stands for one quote inside it); blanks separate them. Numbers outside the 32-bit
// range are 64-bit. The name is a plain identifier, optionally qualified by up to two dots.
// Throws EProcCommandError for a text it cannot read: a closing quote without its opening one,
// a bare token that is not a number, a name that is not an identifier.
KV_EXPORT ProcCommand ParseProcCommand(std::string_view command);

// The bound arguments of a parsed command, in order; an empty text gets the size 255.
KV_EXPORT std::vector<odbc::Parameter> ProcArguments(const std::vector<TPair>& arguments);

}  // namespace datagate
