#pragma once

// The inspector's fixed texts (translated through its dictionary before display), the
// separator of the candidate list and the result flags of a check run.

#include <cstdint>
#include <string_view>

namespace datacheck {

inline constexpr std::string_view kMsgVersionInstalled = "Version %s installed";
inline constexpr std::string_view kMsgNoNativeClient =
    "Native client is not installed on this computer";
inline constexpr std::string_view kMsgConnectionClosed = "Connection to database server was closed";
inline constexpr std::string_view kMsgNoDatabase =
    "KorvanDB database does not exist on this server";
// The look-up of KorvanDB, or the switch to it, failed (the note gives the server's reason).
inline constexpr std::string_view kMsgDatabaseLookupFailed =
    "Can't look up KorvanDB database on this server";
inline constexpr std::string_view kMsgDatabaseNotEntered =
    "Can't open KorvanDB database on this server";
inline constexpr std::string_view kMsgNoAppRole = "Can't set application role on KORVANDB.";
inline constexpr std::string_view kMsgNoServer = "No one sql server found";
inline constexpr std::string_view kMsgConnectionFailed =
    "Connection to server {%s}, database {%s} failed";

// The closing page after a database was checked, and after an analysis that checked none.
inline constexpr std::string_view kMsgEndSummary =
    "You have successfully completed analysing process.\nSummary of tasks completed:\n\n"
    "\u2022 Checked database version\n\u2022 Checked database integrity\n\u2022 Examined "
    "database options\n\nTo exit the wizard, click Finish.";
inline constexpr std::string_view kMsgNotChecked = "No database was checked:";
inline constexpr std::string_view kMsgExitWithFinish = "To exit the wizard, click Finish.";
inline constexpr std::string_view kMsgLogUnwritable = "The database log cannot be written";
// Where the provider logs every database failure, in the data folder.
inline constexpr std::string_view kDatabaseLog = "ADOError.log";

inline constexpr char kSeparator = ' ';

// Bits of what CheckDBServer returns; 0 when every check ran.
enum CheckFlag : std::uint8_t {
    cfConnectionClosed = 1,  // the connection is not open
    cfNoDatabase = 2,        // KorvanDB is missing or cannot be entered
    cfAppRoleFailed = 4,     // the application role could not be set: no check ran
};

}  // namespace datacheck
