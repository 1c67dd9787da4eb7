#pragma once

// A minimal SQL Server on 127.0.0.1 for tests of what the ODBC driver really sends: it speaks
// the server side of TDS 7.4 without encryption (PRELOGIN, LOGIN7), records every SQL batch and
// RPC request with its parameters, and answers each with DONE, or with a result set for the
// procedures and batches it was given; a batch it was told to hold gets no answer until the
// client's ATTENTION, which it acknowledges. It is strict about lengths and order: a message
// that does not add up, or comes while a held batch waits for its ATTENTION, is recorded as a
// protocol error and ends the connection.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace test::tds {

// One RPC parameter as it arrived.
struct RpcParameter {
    std::string name;                  // "@P1", or empty for a positional parameter
    std::uint8_t status = 0;           // 1: by reference (output)
    std::uint8_t type = 0;             // the TDS type byte (0xE7 NVARCHAR, 0x26 INTN, ...)
    std::uint32_t maxLength = 0;       // declared maximum in bytes; 0xFFFF: NVARCHAR(MAX) and such
    std::optional<std::string> value;  // text as UTF-8, integers in decimal, other bytes raw
};

struct TdsRequest {
    enum class Kind : std::uint8_t { Batch, Rpc };
    Kind kind = Kind::Batch;
    // The batch's text, or the procedure's name ("sp_executesql" and so on for the procedures
    // that the driver calls by number).
    std::string text;
    std::vector<RpcParameter> parameters;

    // The parameter of that name, or null.
    const RpcParameter* parameter(const std::string& name) const;
};

class ScriptedTdsServer {
  public:
    ScriptedTdsServer();  // listens on a free port
    ~ScriptedTdsServer();
    ScriptedTdsServer(const ScriptedTdsServer&) = delete;
    ScriptedTdsServer& operator=(const ScriptedTdsServer&) = delete;

    int port() const { return port_; }

    // A call of that procedure (RPC by name, as the client spells it) answers one row with one
    // integer column before its return status.
    void answerProcedure(const std::string& name, std::int32_t value);
    // A batch of exactly that text answers one NVARCHAR column of that name with these rows.
    void answerBatch(const std::string& text, const std::string& column,
                     std::vector<std::string> rows);
    // A batch of exactly that text is never answered: the server waits for the client's
    // ATTENTION (as a driver sends on its time-out) and answers DONE with the attention bit.
    void holdUntilAttention(const std::string& text);

    std::vector<TdsRequest> requests() const;
    // How many ATTENTIONs a held batch has received and acknowledged.
    int attentions() const;
    // The login name of each LOGIN7 so far.
    std::vector<std::string> logins() const;
    // What broke the protocol, one line per fault; empty while all is well.
    std::vector<std::string> protocolErrors() const;

  private:
    void acceptLoop();
    void serve(int socket);
    // The answer to a request, or nothing for a held batch; under mutex_.
    std::optional<std::string> scriptedReply(const TdsRequest& request) const;

    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mutex_;
    struct BatchAnswer {
        std::string column;
        std::vector<std::string> rows;
    };
    std::map<std::string, std::int32_t> procedureRows_;
    std::map<std::string, BatchAnswer> batchAnswers_;
    std::set<std::string> heldBatches_;
    std::vector<TdsRequest> requests_;
    std::vector<std::string> logins_;
    std::vector<std::string> errors_;
    int attentions_ = 0;
    std::vector<std::thread> sessions_;  // guarded by mutex_
    std::thread acceptor_;
};

}  // namespace test::tds
