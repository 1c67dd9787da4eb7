/*
 * Plays the server end of TDS on a loopback socket, answering as a test has scripted and recording
 * what the client sent. An acceptor thread starts one session thread per connection; a session
 * joins packets into a message, parses it by its type, looks up the scripted reply and sends it
 * back in packets. The scripted answers and the records are shared by the test and the sessions
 * under one mutex. A breach of the protocol ends its session and leaves a text among the errors.
 * An answer must be set before the request it is for arrives.
 */
#include "support/tds/scripted_tds_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "datagate/odbc/text.h"
#include "platform/bytes.h"

namespace test::tds {
namespace {

using platform::ByteReader;
using platform::ByteWriter;

// Packet types.
constexpr std::uint8_t kSqlBatch = 0x01;
constexpr std::uint8_t kRpc = 0x03;
constexpr std::uint8_t kReply = 0x04;
constexpr std::uint8_t kAttention = 0x06;
constexpr std::uint8_t kLogin7 = 0x10;
constexpr std::uint8_t kPrelogin = 0x12;

constexpr std::uint8_t kEndOfMessage = 0x01;
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kMaxPacket = 32767;
// Replies are cut to packets of this size, header included, which leaves 4088 bytes of payload in
// each. LoginReply announces the same 4096 to the client, so the two must change together.
constexpr std::size_t kReplyPacket = 4096;
constexpr std::uint32_t kTds74 = 0x74000004;
constexpr std::size_t kLogin7FixedSize = 94;

// Tokens.
constexpr std::uint8_t kColMetadata = 0x81;
constexpr std::uint8_t kReturnStatus = 0x79;
constexpr std::uint8_t kLoginAck = 0xAD;
constexpr std::uint8_t kRow = 0xD1;
constexpr std::uint8_t kEnvChange = 0xE3;
constexpr std::uint8_t kDone = 0xFD;
constexpr std::uint8_t kDoneProc = 0xFE;
constexpr std::uint8_t kDoneInProc = 0xFF;
// Status bits of the DONE tokens: more results follow, the row count is valid, an ATTENTION is
// acknowledged.
constexpr std::uint16_t kDoneMore = 0x01;
constexpr std::uint16_t kDoneCount = 0x10;
constexpr std::uint16_t kDoneAttention = 0x20;

// Data types of RPC parameters.
constexpr std::uint8_t kIntN = 0x26;
constexpr std::uint8_t kBitN = 0x68;
constexpr std::uint8_t kFloatN = 0x6D;
constexpr std::uint8_t kDateTimeN = 0x6F;
constexpr std::uint8_t kDateTime2N = 0x2A;
constexpr std::uint8_t kDecimalN = 0x6A;
constexpr std::uint8_t kNumericN = 0x6C;
constexpr std::uint8_t kBigVarBinary = 0xA5;
constexpr std::uint8_t kBigVarChar = 0xA7;
constexpr std::uint8_t kBigBinary = 0xAD;
constexpr std::uint8_t kBigChar = 0xAF;
constexpr std::uint8_t kNVarChar = 0xE7;
constexpr std::uint8_t kNChar = 0xEF;
constexpr std::uint8_t kText = 0x23;
constexpr std::uint8_t kNText = 0x63;
constexpr std::uint8_t kImage = 0x22;
// Marks three things by its place: a MAX type when it is a type's length, NULL when it is a
// value's length, and a procedure given by number when it is a name's length.
constexpr std::uint16_t kUnlimited = 0xFFFF;
constexpr std::uint16_t kColumnBytes = 8000;  // NVARCHAR(4000)

// Latin1_General_CI_AS.
constexpr char kCollation[5] = {0x09, 0x04, static_cast<char>(0xD0), 0x00, 0x34};

// Carries a breach of the protocol from the helpers below up to serve, which records the text and
// ends that session only.
struct ProtocolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Turns a read past the end of the message into a ProtocolError that names the field, so the
// parsers need no checks of their own for short input.
template <typename T>
T Need(std::optional<T> value, const char* what) {
    if (!value) throw ProtocolError(std::string("message ends inside ") + what);
    return *value;
}

std::string Utf8(std::string_view utf16le) {
    if (utf16le.size() % 2 != 0) throw ProtocolError("UCS-2 text of odd length");
    std::u16string wide(utf16le.size() / 2, u'\0');
    // The low byte comes first: 41 00 gives U+0041. The units are put together by shifting, so the
    // result does not depend on the machine's byte order.
    for (std::size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(platform::ByteAt(utf16le, 2 * i) |
                                        (platform::ByteAt(utf16le, 2 * i + 1) << 8));
    return datagate::odbc::ToUtf8(wide);
}

std::string Ucs2(std::string_view utf8) {
    std::string out;
    for (const char16_t c : datagate::odbc::ToUtf16(utf8)) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

// B_VARCHAR: a character count in one byte, then UCS-2.
std::string BVarChar(std::string_view utf8) {
    // The count is of UTF-16 units, not of UTF-8 bytes or characters: one outside the basic plane
    // counts as two. One byte holds at most 255 of them.
    const auto text = Ucs2(utf8);
    return std::string(1, static_cast<char>(text.size() / 2)) + text;
}

std::string ReadBVarChar(ByteReader& r, const char* what) {
    const auto chars = Need(r.u8(), what);
    return Utf8(Need(r.bytes(std::size_t{chars} * 2), what));
}

// --- requests ---------------------------------------------------------------------------------

// ALL_HEADERS, which every batch and RPC of TDS 7.2 and later begins with.
void SkipAllHeaders(ByteReader& r) {
    const auto total = Need(r.u32le(), "ALL_HEADERS");
    // The total includes its own four bytes, so 4 means no headers at all. The lower bound also
    // keeps total - 4 from wrapping round.
    if (total < 4 || total - 4 > r.remaining()) throw ProtocolError("ALL_HEADERS length");
    ByteReader headers(Need(r.bytes(total - 4), "ALL_HEADERS"));
    while (!headers.empty()) {
        const auto length = Need(headers.u32le(), "header");
        // A header's length counts itself too, and 6 is the least that holds the length and a
        // two-byte type. For a length of 18, four bytes are already read and 14 are skipped.
        if (length < 6 || length - 4 > headers.remaining()) throw ProtocolError("header length");
        headers.skip(length - 4);
    }
}

// A PLP value (the MAX types): total length, chunks, a zero terminator; the chunks must add up
// to the total when it is known.
std::optional<std::string> ReadPlp(ByteReader& r) {
    const auto total = Need(r.u64le(), "PLP length");
    // A length of all ones is NULL and no chunks follow it; one less means that the total is
    // unknown, and then the sum below is not checked.
    if (total == ~std::uint64_t{0}) return std::nullopt;
    std::string data;
    while (true) {
        const auto chunk = Need(r.u32le(), "PLP chunk");
        if (chunk == 0) break;
        data.append(Need(r.bytes(chunk), "PLP chunk"));
    }
    if (total != ~std::uint64_t{0} - 1 && total != data.size())
        throw ProtocolError("PLP chunks give " + std::to_string(data.size()) + " bytes of " +
                            std::to_string(total));
    return data;
}

// Gives a little-endian integer of up to eight bytes as decimal text. The loop starts at the last,
// most significant byte: 2C 01 becomes 0x012C, "300".
std::string Decimal(std::string_view littleEndian, bool isSigned) {
    std::uint64_t v = 0;
    for (std::size_t i = littleEndian.size(); i-- > 0;)
        v = (v << 8) | platform::ByteAt(littleEndian, i);
    // Extends the sign of a short negative value: FE FF gives 0xFFFE, the upper 48 bits are set,
    // and the text is "-2". Eight bytes fill v already, and a shift by 64 would be undefined.
    if (isSigned && !littleEndian.empty() && littleEndian.size() < 8 &&
        (platform::ByteAt(littleEndian, littleEndian.size() - 1) & 0x80))
        v |= ~std::uint64_t{0} << (8 * littleEndian.size());
    return isSigned ? std::to_string(static_cast<std::int64_t>(v)) : std::to_string(v);
}

// Reads one parameter: name, status, type, the type's own details, then the value. The reader must
// end exactly behind the value, since ReadRpc takes the next parameter from there. A NULL leaves
// p.value empty, which differs from an empty string.
RpcParameter ReadParameter(ByteReader& r) {
    RpcParameter p;
    p.name = ReadBVarChar(r, "parameter name");
    p.status = Need(r.u8(), "parameter status");
    p.type = Need(r.u8(), "parameter type");
    switch (p.type) {
        case kIntN:
        case kBitN:
        case kFloatN:
        case kDateTimeN:
        case kDateTime2N:
        case kDecimalN:
        case kNumericN: {
            p.maxLength = Need(r.u8(), "type length");
            if (p.type == kDecimalN || p.type == kNumericN) r.skip(2);  // precision, scale
            const auto length = Need(r.u8(), "value length");
            // DATETIME2 gives its scale in the place of a maximum length, so a value of 8 bytes
            // with scale 7 is correct and must not be compared.
            if (p.type != kDateTime2N && length > p.maxLength)
                throw ProtocolError("value longer than its type");
            // These types have no empty value: a length of 0 is their NULL.
            if (length == 0) break;
            const auto bytes = Need(r.bytes(length), "value");
            // Integers and bits become decimal text, with only the integers signed; floats, dates
            // and decimals stay as the raw bytes from the wire.
            p.value = p.type == kIntN || p.type == kBitN ? Decimal(bytes, p.type == kIntN)
                                                         : std::string(bytes);
            break;
        }
        case kBigVarChar:
        case kBigChar:
        case kNVarChar:
        case kNChar:
        case kBigVarBinary:
        case kBigBinary: {
            p.maxLength = Need(r.u16le(), "type length");
            const bool text = p.type != kBigVarBinary && p.type != kBigBinary;
            // Character types carry a collation between the type's length and the value, binary
            // types do not. It is read only to get past it.
            if (text) Need(r.bytes(sizeof kCollation), "collation");
            std::optional<std::string> bytes;
            if (p.maxLength == kUnlimited) {
                bytes = ReadPlp(r);
            } else {
                const auto length = Need(r.u16le(), "value length");
                // Here a length of 0 is an empty string, not NULL; NULL has the mark 0xFFFF.
                if (length != kUnlimited) {
                    if (length > p.maxLength) throw ProtocolError("value longer than its type");
                    bytes = std::string(Need(r.bytes(length), "value"));
                }
            }
            // Only the N types are UCS-2 and are converted; the others keep their bytes as they
            // came.
            if (bytes) p.value = p.type == kNVarChar || p.type == kNChar ? Utf8(*bytes) : *bytes;
            break;
        }
        case kText:
        case kNText:
        case kImage: {
            p.maxLength = Need(r.u32le(), "type length");
            if (p.type != kImage) Need(r.bytes(sizeof kCollation), "collation");
            const auto length = Need(r.u32le(), "value length");
            // The older large types mark NULL by a four-byte length of all ones.
            if (length == 0xFFFFFFFF) break;
            const auto bytes = Need(r.bytes(length), "value");
            p.value = p.type == kNText ? Utf8(bytes) : std::string(bytes);
            break;
        }
        default:
            throw ProtocolError("parameter " + p.name + " of unexpected type " +
                                std::to_string(p.type));
    }
    return p;
}

// Clients may call the system procedures by number. Giving the name here lets scripts and recorded
// requests use one spelling for both forms.
const char* ProcedureById(std::uint16_t id) {
    switch (id) {
        case 10:
            return "sp_executesql";
        case 11:
            return "sp_prepare";
        case 12:
            return "sp_execute";
        case 13:
            return "sp_prepexec";
        case 15:
            return "sp_unprepare";
        default:
            throw ProtocolError("RPC of unexpected procedure number " + std::to_string(id));
    }
}

TdsRequest ReadRpc(std::string_view payload) {
    ByteReader r(payload);
    SkipAllHeaders(r);
    TdsRequest request;
    request.kind = TdsRequest::Kind::Rpc;
    const auto nameLength = Need(r.u16le(), "procedure name");
    // The length counts characters, hence the doubling below; 0xFFFF instead says that a two-byte
    // procedure number follows.
    if (nameLength == kUnlimited)
        request.text = ProcedureById(Need(r.u16le(), "procedure number"));
    else
        request.text = Utf8(Need(r.bytes(std::size_t{nameLength} * 2), "procedure name"));
    // The flags have no effect on the answer but must be consumed, or the first parameter would be
    // read two bytes early.
    Need(r.u16le(), "option flags");
    while (!r.empty()) request.parameters.push_back(ReadParameter(r));
    return request;
}

// Behind the headers the whole rest of the message is the statement in UCS-2, with no length of
// its own.
TdsRequest ReadBatch(std::string_view payload) {
    ByteReader r(payload);
    SkipAllHeaders(r);
    return TdsRequest{TdsRequest::Kind::Batch, Utf8(r.rest()), {}};
}

// --- replies ----------------------------------------------------------------------------------

// A token with a two-byte length before its data.
void Token(ByteWriter& w, std::uint8_t token, const std::string& data) {
    // The length field holds at most 65535 bytes of data.
    w.u8(token).u16le(static_cast<std::uint16_t>(data.size())).bytes(data);
}

// Writes the ending token of a result: status, the current command (left 0), then a row count of
// eight bytes, the width used since TDS 7.2.
void DoneToken(ByteWriter& w, std::uint8_t token, std::uint16_t status, std::uint64_t rows) {
    w.u8(token).u16le(status).u16le(0).u64le(rows);
}

std::string PreloginReply() {
    // VERSION, ENCRYPTION (not supported), INSTOPT, THREADID, MARS, then the option data.
    const std::string version("\x10\x00\x00\x00\x00\x00", 6);
    const std::string data = version + std::string("\x02\x00\x00", 3);
    struct Option {
        std::uint8_t token;
        std::uint16_t length;
    };
    const Option options[] = {{0, 6}, {1, 1}, {2, 1}, {3, 0}, {4, 1}};
    ByteWriter w;
    // Offsets count from the start of the payload. Five entries of 5 bytes and the 0xFF terminator
    // take 26, so VERSION lies at 26, ENCRYPTION at 32, INSTOPT at 33, and THREADID, being empty,
    // shares 34 with MARS.
    std::uint16_t offset = sizeof options / sizeof options[0] * 5 + 1;
    for (const auto& o : options) {
        w.u8(o.token).u16be(offset).u16be(o.length);
        offset = static_cast<std::uint16_t>(offset + o.length);
    }
    w.u8(0xFF).bytes(data);
    return w.take();
}

// Walks the option table up to its 0xFF terminator. An option's data lies elsewhere in the
// payload, so its range is checked before the encryption byte is read.
void CheckPrelogin(std::string_view payload) {
    ByteReader r(payload);
    while (true) {
        const auto token = Need(r.u8(), "PRELOGIN option");
        if (token == 0xFF) break;
        const auto offset = Need(r.u16be(), "PRELOGIN offset");
        const auto length = Need(r.u16be(), "PRELOGIN length");
        if (std::size_t{offset} + length > payload.size())
            throw ProtocolError("PRELOGIN option beyond the message");
        // The client must not insist on encryption (ENCRYPT_REQ), which this server lacks.
        if (token == 1 && length >= 1 && platform::ByteAt(payload, offset) == 3)
            throw ProtocolError("client requires encryption");
    }
}

// LOGIN7; returns the login name.
std::string ReadLogin(std::string_view payload) {
    ByteReader r(payload);
    const auto length = Need(r.u32le(), "LOGIN7 length");
    // The login states its own length, which must agree with what the packets delivered and cover
    // at least the fixed part.
    if (length != payload.size() || length < kLogin7FixedSize)
        throw ProtocolError("LOGIN7 length " + std::to_string(length) + " in a message of " +
                            std::to_string(payload.size()));
    const auto version = Need(r.u32le(), "LOGIN7 version");
    if (version != kTds74) throw ProtocolError("TDS version " + std::to_string(version));
    r.skip(28);  // packet size .. client LCID
    std::vector<std::pair<std::uint16_t, std::uint16_t>> fields;
    for (int i = 0; i < 9; ++i) {
        const auto offset = Need(r.u16le(), "LOGIN7 offsets");
        const auto chars = Need(r.u16le(), "LOGIN7 offsets");
        // The fixed part holds pairs of an offset from the start of the message and a count of
        // characters. With offset 94 and 3 characters, a field ends at 100, and the payload must
        // reach that far.
        if (std::size_t{offset} + std::size_t{chars} * 2 > payload.size())
            throw ProtocolError("LOGIN7 field beyond the message");
        fields.emplace_back(offset, chars);
    }
    // The pairs have a fixed order: the host name comes first, the user name second.
    const auto& [userOffset, userChars] = fields[1];
    return Utf8(payload.substr(userOffset, std::size_t{userChars} * 2));
}

std::string EnvChange(std::uint8_t type, const std::string& newValue, const std::string& old) {
    return std::string(1, static_cast<char>(type)) + newValue + old;
}

std::string LoginReply() {
    ByteWriter w;
    Token(w, kEnvChange, EnvChange(1, BVarChar("KorvanDB"), BVarChar("master")));
    // A collation change holds a length byte before the new value; the old value is empty, just a
    // length of 0.
    Token(w, kEnvChange,
          EnvChange(7, std::string(1, 5) + std::string(kCollation, 5), std::string(1, 0)));
    ByteWriter ack;
    // The acknowledgement gives the TDS version high byte first, whereas ReadLogin reads the
    // client's low byte first.
    ack.u8(1).u32be(kTds74).bytes(BVarChar("Scripted TDS")).u32be(0x10000000);
    Token(w, kLoginAck, ack.data());
    Token(w, kEnvChange, EnvChange(4, BVarChar("4096"), BVarChar("4096")));
    DoneToken(w, kDone, 0, 0);
    return w.take();
}

// One row of one integer column, then the procedure's end.
std::string ProcedureReply(std::optional<std::int32_t> row) {
    ByteWriter w;
    if (row) {
        w.u8(kColMetadata).u16le(1);
        // Describes the column: user type 0, the nullable flag, an integer of up to 4 bytes and an
        // empty name. The row below then needs its own length byte of 4 before the value.
        w.u32le(0).u16le(0x0001).u8(kIntN).u8(4).bytes(BVarChar(""));
        w.u8(kRow).u8(4).i32le(*row);
        // The result set ends inside the procedure, so the token says that more follows: the
        // return status and the DONEPROC below, which come even when there is no row.
        DoneToken(w, kDoneInProc, kDoneMore | kDoneCount, 1);
    }
    w.u8(kReturnStatus).i32le(0);
    DoneToken(w, kDoneProc, 0, 0);
    return w.take();
}

std::string BatchReply() {
    ByteWriter w;
    DoneToken(w, kDone, 0, 0);
    return w.take();
}

// One NVARCHAR column, its rows and the batch's end.
std::string ResultSetReply(const std::string& column, const std::vector<std::string>& rows) {
    ByteWriter w;
    w.u8(kColMetadata).u16le(1);
    w.u32le(0)
        .u16le(0x0001)
        .u8(kNVarChar)
        .u16le(kColumnBytes)
        .bytes(std::string_view(kCollation, sizeof kCollation));
    w.bytes(BVarChar(column));
    for (const auto& row : rows) {
        const auto text = Ucs2(row);
        // Each value has a length of two bytes, enough because answerBatch refuses rows above 8000
        // bytes.
        w.u8(kRow).u16le(static_cast<std::uint16_t>(text.size())).bytes(text);
    }
    // With no rows the client still gets the column description and a valid count of 0, unlike
    // BatchReply, which has no result set.
    DoneToken(w, kDone, kDoneCount, rows.size());
    return w.take();
}

// A client that has sent ATTENTION waits for a DONE with this bit; without it the cancelled
// statement would not come to its end.
std::string AttentionReply() {
    ByteWriter w;
    DoneToken(w, kDone, kDoneAttention, 0);
    return w.take();
}

// --- transport --------------------------------------------------------------------------------

// Reads exactly n bytes; false at the end of the stream or when the server stops.
bool ReadExact(int socket, int stop, char* out, std::size_t n) {
    while (n > 0) {
        // Waiting on the stop pipe as well lets the destructor end a session whose client stays
        // connected but silent.
        pollfd fds[2] = {{socket, POLLIN, 0}, {stop, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Stopping goes before any data that has arrived at the same time.
        if (fds[1].revents) return false;
        const auto got = ::recv(socket, out, n, 0);
        if (got <= 0) return false;
        out += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

struct Message {
    std::uint8_t type = 0;
    std::string payload;
};

// Joins the packets of one message until one has the end bit in its status. Gives nullopt when the
// connection ends or the server stops, even in the middle of a message; malformed headers throw
// instead.
std::optional<Message> ReadMessage(int socket, int stop) {
    Message m;
    for (bool first = true;; first = false) {
        char header[kHeaderSize];
        if (!ReadExact(socket, stop, header, kHeaderSize)) return std::nullopt;
        ByteReader h(std::string_view(header, kHeaderSize));
        const auto type = *h.u8();
        const auto status = *h.u8();
        const auto length = *h.u16be();
        // The length includes the header, so 8 is a packet without a body, and anything less would
        // make the size of the body below wrap round.
        if (length < kHeaderSize || length > kMaxPacket)
            throw ProtocolError("packet length " + std::to_string(length));
        if (!first && type != m.type) throw ProtocolError("packet type changes inside a message");
        m.type = type;
        std::string body(length - kHeaderSize, '\0');
        if (!ReadExact(socket, stop, body.data(), body.size())) return std::nullopt;
        m.payload += body;
        if (status & kEndOfMessage) return m;
    }
}

void SendAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a closed connection an error here instead of a SIGPIPE that would end
        // the whole test program. One call may take only part of the bytes, hence the loop.
        const auto sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) throw ProtocolError("client gone");
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Cuts a payload into packets, with the end bit on the last one only. A payload of 5000 bytes goes
// out as packets of 4096 and 920 bytes, carrying 4088 and 912. The body runs at least once, so an
// empty payload still makes a complete message.
void SendReply(int socket, std::string_view payload) {
    std::uint8_t packet = 1;
    do {
        const auto part = payload.substr(0, kReplyPacket - kHeaderSize);
        payload.remove_prefix(part.size());
        ByteWriter w;
        w.u8(kReply).u8(payload.empty() ? kEndOfMessage : 0);
        // The length goes out high byte first. The packet number is one byte and wraps from 255 to
        // 0 in long replies.
        w.u16be(static_cast<std::uint16_t>(part.size() + kHeaderSize)).u16be(0).u8(packet++).u8(0);
        w.bytes(part);
        SendAll(socket, w.data());
    } while (!payload.empty());
}

}  // namespace

// The pointer leads into this request's own parameters, so it must not be used after the request
// is gone or its list has changed.
const RpcParameter* TdsRequest::parameter(const std::string& name) const {
    for (const auto& p : parameters)
        if (p.name == name) return &p;
    return nullptr;
}

ScriptedTdsServer::ScriptedTdsServer() {
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    // The port in the address is 0, so the system picks a free one and getsockname tells which.
    // Listening begins before the thread starts, so a client can connect as soon as the
    // constructor has returned.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
        throw std::runtime_error("the scripted TDS server cannot listen");
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedTdsServer::~ScriptedTdsServer() {
    const char stop = 1;
    // The byte is never read back, so the pipe stays readable and this one write wakes the
    // acceptor and every session that waits in poll.
    [[maybe_unused]] const auto written = ::write(stopPipe_[1], &stop, 1);
    // The acceptor has to end first, since it adds to the sessions joined next. The descriptors
    // are closed last because the threads poll them until they end.
    acceptor_.join();
    for (auto& s : sessions_) s.join();  // the acceptor is gone: no one adds more
    ::close(listener_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

// Sets the integer that each later call of the procedure returns as its one row; a second value
// for the same name replaces the first. A procedure without a value still succeeds, but gives no
// row.
void ScriptedTdsServer::answerProcedure(const std::string& name, std::int32_t value) {
    std::lock_guard lock(mutex_);
    procedureRows_[name] = value;
}

void ScriptedTdsServer::answerBatch(const std::string& text, const std::string& column,
                                    std::vector<std::string> rows) {
    // The limit is measured in UTF-16 bytes, as the column declares it: 4000 units make 8000
    // bytes. The check runs in the test's own thread, so a bad script fails at the call that sets
    // it.
    for (const auto& row : rows)
        if (Ucs2(row).size() > kColumnBytes) throw std::invalid_argument("row longer than 4000");
    std::lock_guard lock(mutex_);
    batchAnswers_[text] = BatchAnswer{column, std::move(rows)};
}

// The text must equal the client's batch exactly. Holding takes precedence over an answer set for
// the same text.
void ScriptedTdsServer::holdUntilAttention(const std::string& text) {
    std::lock_guard lock(mutex_);
    heldBatches_.insert(text);
}

// Gives a copy, because sessions may add requests while the caller looks through them.
std::vector<TdsRequest> ScriptedTdsServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int ScriptedTdsServer::attentions() const {
    std::lock_guard lock(mutex_);
    return attentions_;
}

std::vector<std::string> ScriptedTdsServer::logins() const {
    std::lock_guard lock(mutex_);
    return logins_;
}

std::vector<std::string> ScriptedTdsServer::protocolErrors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

void ScriptedTdsServer::acceptLoop() {
    while (true) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        // The lock is held while the thread is added to the sessions. The new thread takes the
        // same mutex only when it has something to record or look up, so it may start at once.
        std::lock_guard lock(mutex_);
        sessions_.emplace_back([this, socket] {
            serve(socket);
            ::close(socket);
        });
    }
}

// Reads the scripted answers without locking, so the caller must hold the mutex; taking it here
// again would deadlock. No value means that the batch is held and gets no reply yet.
std::optional<std::string> ScriptedTdsServer::scriptedReply(const TdsRequest& request) const {
    if (request.kind == TdsRequest::Kind::Rpc) {
        const auto it = procedureRows_.find(request.text);
        return ProcedureReply(it == procedureRows_.end() ? std::nullopt
                                                         : std::optional(it->second));
    }
    if (heldBatches_.contains(request.text)) return std::nullopt;
    if (const auto it = batchAnswers_.find(request.text); it != batchAnswers_.end())
        return ResultSetReply(it->second.column, it->second.rows);
    // A batch without a script, such as a SET statement, succeeds without a result, so tests
    // script only the batches whose rows matter.
    return BatchReply();
}

// Runs one connection until the client leaves, the server stops or the protocol is broken. Replies
// are sent outside the lock, so a slow client holds up neither the other sessions nor the test.
void ScriptedTdsServer::serve(int socket) {
    const auto fault = [this](const std::string& what) {
        std::lock_guard lock(mutex_);
        errors_.push_back(what);
    };
    try {
        bool loggedIn = false;
        while (const auto message = ReadMessage(socket, stopPipe_[0])) {
            switch (message->type) {
                case kPrelogin:
                    if (loggedIn) throw ProtocolError("PRELOGIN after the login");
                    CheckPrelogin(message->payload);
                    SendReply(socket, PreloginReply());
                    break;
                case kLogin7: {
                    auto login = ReadLogin(message->payload);
                    {
                        std::lock_guard lock(mutex_);
                        logins_.push_back(std::move(login));
                    }
                    loggedIn = true;
                    SendReply(socket, LoginReply());
                    break;
                }
                case kSqlBatch:
                case kRpc: {
                    if (!loggedIn) throw ProtocolError("request before the login");
                    auto request = message->type == kRpc ? ReadRpc(message->payload)
                                                         : ReadBatch(message->payload);
                    std::optional<std::string> reply;
                    {
                        std::lock_guard lock(mutex_);
                        // The reply is looked up before the request is moved into the record,
                        // which would take its text away. Both happen under one lock and before
                        // anything is sent, so a client that has its answer finds its request
                        // recorded.
                        reply = scriptedReply(request);
                        requests_.push_back(std::move(request));
                    }
                    if (!reply) {
                        // A held batch is already recorded here, so a test can wait for it to show
                        // in requests() and then cancel. The next message must be an ATTENTION
                        // without payload; if the connection ends instead, that is no error.
                        const auto next = ReadMessage(socket, stopPipe_[0]);
                        if (!next) return;
                        if (next->type != kAttention || !next->payload.empty())
                            throw ProtocolError("packet type " + std::to_string(next->type) +
                                                " while a held batch waits for ATTENTION");
                        {
                            std::lock_guard lock(mutex_);
                            ++attentions_;
                        }
                        reply = AttentionReply();
                    }
                    SendReply(socket, *reply);
                    break;
                }
                default:
                    // An ATTENTION ends up here too when no batch is held, since only the branch
                    // above expects one.
                    throw ProtocolError("unexpected packet type " + std::to_string(message->type));
            }
        }
    } catch (const ProtocolError& e) {
        // The loop is left for good, because after a breach the place of the next message in the
        // stream is no longer certain.
        fault(e.what());
    }
}

}  // namespace test::tds
