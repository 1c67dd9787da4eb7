/*
 * Builds the tab-separated text of the result rows and writes a text to disk, handing failures
 * back as a message.
 */
#include "modules/datacheck/text_export.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace datacheck {

std::string TextReport(const std::array<std::string, 3>& captions, const ResultRows& rows) {
    std::string out = captions[0] + '\t' + captions[1] + '\t' + captions[2] + "\r\n";
    for (const auto& r : rows) out += r.param + '\t' + r.value + '\t' + r.note + "\r\n";
    return out;
}

bool WriteTextReport(const std::filesystem::path& file, const std::string& text,
                     std::string& error) {
    error.clear();
    // Binary mode keeps the CR LF line ends byte for byte.
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) {
        error = std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // Saved before fclose, which can overwrite errno. Closing also flushes buffered data, so a
    // full disk may show only there.
    const int writeErrno = errno;
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        error = std::strerror(written ? errno : writeErrno);
        return false;
    }
    return true;
}

}  // namespace datacheck
