#include "platform/access_list.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/bytes.h"

namespace platform {
namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";

// The kernel's form of an access ACL: a 4-byte version, then entries of a 2-byte tag, a 2-byte
// permission set and a 4-byte id, little-endian, ordered by tag and id.
constexpr std::uint32_t kAclVersion = 2;
enum Tag : std::uint16_t {
    kOwner = 0x01,
    kUser = 0x02,
    kOwningGroup = 0x04,
    kGroup = 0x08,
    kMask = 0x10,
    kOthers = 0x20,
};
constexpr std::uint32_t kNoId = ~0u;
constexpr std::uint16_t kRead = 4, kWrite = 2;

struct Entry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
};

// The raw ACL of file; "" when it has none, nullopt when it could not be read.
std::optional<std::string> RawAcl(const std::filesystem::path& file) {
    for (;;) {
        const auto size = ::getxattr(file.c_str(), kAccessAcl, nullptr, 0);
        if (size < 0) {
            if (errno == ENODATA || errno == ENOTSUP) return std::string();
            return std::nullopt;
        }
        std::string acl(static_cast<std::size_t>(size), '\0');
        const auto n = ::getxattr(file.c_str(), kAccessAcl, acl.data(), acl.size());
        if (n >= 0) return acl.substr(0, static_cast<std::size_t>(n));
        if (errno != ERANGE) return std::nullopt;  // grown meanwhile: again
    }
}

std::vector<Entry> Parse(const std::string& raw, mode_t mode) {
    if (raw.empty())
        return {{kOwner, static_cast<std::uint16_t>((mode >> 6) & 7), kNoId},
                {kOwningGroup, static_cast<std::uint16_t>((mode >> 3) & 7), kNoId},
                {kOthers, static_cast<std::uint16_t>(mode & 7), kNoId}};
    std::vector<Entry> entries;
    ByteReader reader(raw);
    reader.u32le();  // the version
    for (;;) {
        const auto tag = reader.u16le();
        const auto permissions = reader.u16le();
        const auto id = reader.u32le();
        if (!tag || !permissions || !id) return entries;
        entries.push_back({*tag, *permissions, *id});
    }
}

std::string Serialise(std::vector<Entry> entries) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.tag, a.id) < std::tie(b.tag, b.id);
    });
    ByteWriter raw;
    raw.u32le(kAclVersion);
    for (const auto& e : entries) raw.u16le(e.tag).u16le(e.permissions).u32le(e.id);
    return raw.take();
}

Entry& Find(std::vector<Entry>& entries, std::uint16_t tag, std::uint32_t id) {
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return e.tag == tag && e.id == id; });
    if (it != entries.end()) return *it;
    return entries.emplace_back(Entry{tag, 0, id});
}

// The entries that give fd's owner and group (own) what file's give its owner and group,
// each limited by the mask as it was, with a new mask over them.
std::vector<Entry> Carried(std::vector<Entry> entries, const struct stat& st,
                           const struct stat& own, Grant grant) {
    const auto mask = std::find_if(entries.begin(), entries.end(),
                                   [](const Entry& e) { return e.tag == kMask; });
    if (mask != entries.end()) {
        const auto limit = mask->permissions;
        entries.erase(mask);
        for (auto& e : entries)
            if (e.tag == kUser || e.tag == kOwningGroup || e.tag == kGroup) e.permissions &= limit;
    }
    // By value: Find may add an entry, which moves the others.
    if (own.st_uid != st.st_uid) {
        const auto owner = Find(entries, kOwner, kNoId).permissions;
        Find(entries, kUser, st.st_uid).permissions |= owner;
    }
    if (own.st_gid != st.st_gid) {
        const auto group = std::exchange(Find(entries, kOwningGroup, kNoId).permissions, 0);
        Find(entries, kGroup, st.st_gid).permissions |= group;  // fd's group is not the file's
    }
    if (grant == Grant::WritersOnly)
        for (auto& e : entries) e.permissions = (e.permissions & kWrite) ? kRead | kWrite : 0;
    std::uint16_t union_ = 0;
    for (const auto& e : entries)
        if (e.tag == kUser || e.tag == kOwningGroup || e.tag == kGroup) union_ |= e.permissions;
    entries.push_back({kMask, union_, kNoId});
    return entries;
}

}  // namespace

mode_t WritersOnlyMode(mode_t mode) {
    mode_t writers = 0;
    if (mode & S_IWUSR) writers |= S_IRUSR | S_IWUSR;
    if (mode & S_IWGRP) writers |= S_IRGRP | S_IWGRP;
    if (mode & S_IWOTH) writers |= S_IROTH | S_IWOTH;
    return writers;
}

bool GiveAccessOf(const std::filesystem::path& file, const struct stat& st, int fd, Grant grant) {
    struct stat own {};
    if (::fstat(fd, &own) != 0) return false;
    const mode_t mode = grant == Grant::WritersOnly ? WritersOnlyMode(st.st_mode) : st.st_mode & 07777;
    const bool moded = (own.st_mode & 07777) == mode || ::fchmod(fd, mode) == 0;
    const auto raw = RawAcl(file);
    if (!raw) return false;
    const bool sameOwners = own.st_uid == st.st_uid && own.st_gid == st.st_gid;
    if (raw->empty() && sameOwners)
        return (::fremovexattr(fd, kAccessAcl) == 0 || errno == ENODATA || errno == ENOTSUP) &&
               moded;
    // The file's own bytes where nothing changes, so that it keeps its ACL as it was.
    const auto acl = sameOwners && grant == Grant::AsTheFile
                         ? *raw
                         : Serialise(Carried(Parse(*raw, st.st_mode), st, own, grant));
    return ::fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0) == 0;
}

}  // namespace platform
