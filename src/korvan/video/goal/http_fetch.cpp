/*
 * Builds checked HTTP addresses and runs single GET requests on libcurl. HttpUrl validates the
 * parts and lets libcurl assemble them; HttpGet runs the request while Collect gathers the body
 * and Progress watches the stop token, both through one Transfer. Failures leave as HttpError with
 * the address attached. Handles belong to a single call, so calls share only the one-time library
 * initialisation.
 */
#include "korvan/video/goal/http_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace korvan::goal {
namespace {

// Both HttpUrl and HttpGet call this first, so whichever thread comes first initialises libcurl
// and the others wait for it.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlDeleter {
    void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct CurlTextDeleter {
    void operator()(char* p) const { curl_free(p); }
};

// What the two callbacks and HttpGet share during one request; libcurl hands its address back as
// the user pointer.
struct Transfer {
    std::string body;
    std::size_t maxBody = 0;
    bool overCap = false;
    std::stop_token stop;
};

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // Written as a subtraction because the body never exceeds maxBody, so it cannot wrap, while
    // adding n to the size could. With a cap of 10 and 8 bytes held, 2 more fit and 3 are refused.
    if (n > t.maxBody - t.body.size()) {
        // Lets HttpGet tell this refusal from other write errors, which carry the same libcurl
        // code.
        t.overCap = true;
        return 0;  // ends the transfer with a write error
    }
    t.body.append(data, n);
    return n;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero result makes libcurl abort the request. It calls this also while no data arrives,
    // so a stop ends a silent transfer too.
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

long Millis(std::chrono::milliseconds d) { return static_cast<long>(d.count()); }

// A host name or a dotted address: nothing that could carry a user, a port or a path.
bool PlainHost(std::string_view host) {
    if (host.empty()) return false;
    // "cam-1.local" passes; "a@b" fails on the "@", and an IPv6 literal fails on its colons.
    for (const char c : host) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::string HttpUrl(std::string_view host, int port, std::string_view path,
                    std::string_view query) {
    // Put together before any check, only to name the rejected address in the errors below.
    const std::string shown = "http://" + std::string(host) + ":" + std::to_string(port) +
                              std::string(path) + (query.empty() ? "" : "?" + std::string(query));
    GlobalInit();
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) throw HttpError("out of memory", shown);
    const auto set = [&](CURLUPart part, const std::string& value, const char* what) {
        if (curl_url_set(url.get(), part, value.c_str(), 0) != CURLUE_OK)
            throw HttpError(std::string("invalid ") + what + " in the address", shown);
    };
    set(CURLUPART_SCHEME, "http", "scheme");
    if (!PlainHost(host)) throw HttpError("invalid host in the address", shown);
    set(CURLUPART_HOST, std::string(host), "host");
    if (port <= 0 || port > 65535) throw HttpError("invalid port in the address", shown);
    set(CURLUPART_PORT, std::to_string(port), "port");
    set(CURLUPART_PATH, std::string(path), "path");
    // An empty query is left unset, so the address ends without a "?".
    if (!query.empty()) set(CURLUPART_QUERY, std::string(query), "query");
    char* text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || !text)
        throw HttpError("invalid address", shown);
    // libcurl allocated the text; the owner frees it with curl_free even if copying it throws.
    std::unique_ptr<char, CurlTextDeleter> owned(text);
    return std::string(owned.get());
}

std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Unsigned, so that the shift below yields an index from 0 to 15 for bytes from 128 up as
        // well. "/" is 0x2F and becomes "%2F".
        const auto b = static_cast<unsigned char>(c);
        if (keep(b)) {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

std::string EncodePathSegment(std::string_view text) {
    return PercentEncode(text, [](unsigned char b) {
        return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
               b == '-' || b == '.' || b == '_' || b == '~';
    });
}

HttpResponse HttpGet(const std::string& url, const HttpLimits& limits, std::stop_token stop) {
    GlobalInit();
    std::unique_ptr<CURL, EasyDeleter> h(curl_easy_init());
    if (!h) throw HttpError("out of memory", url);
    Transfer transfer{{}, limits.maxBody, false, std::move(stop)};
    char reason[CURL_ERROR_SIZE] = {};
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    // A redirect is therefore returned as a 3xx status, which the range check below turns into an
    // error.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // The empty string also overrides proxy settings from the environment variables.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    // Keeps libcurl from using signals for time-outs, which matters because requests run on worker
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, Millis(limits.connectTimeout));
    // libcurl takes 0 as no time limit, so a caller must pass a positive value to stay bounded.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, Millis(limits.totalTimeout));
    // Refuses an answer by its announced length; Collect enforces the same cap when no length is
    // announced.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBody));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    // Progress callbacks are off by default; without this line Progress would not run and the stop
    // token would go unnoticed.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, reason);

    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        // Tested before the general case, since a refusal by Collect would otherwise be reported
        // as a mere write error.
        if (transfer.overCap || rc == CURLE_FILESIZE_EXCEEDED)
            throw HttpError("answer larger than " + std::to_string(limits.maxBody) + " bytes", url);
        if (rc == CURLE_ABORTED_BY_CALLBACK) throw HttpError("request stopped", url);
        std::string message = curl_easy_strerror(rc);
        // The buffer starts zeroed and stays empty when libcurl has no further detail.
        if (reason[0]) message += std::string(": ") + reason;
        throw HttpError(message, url);
    }
    HttpResponse response;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    // libcurl counts an answer such as 404 as a completed transfer, so the status has to be judged
    // here.
    if (response.status < 200 || response.status > 299)
        throw HttpError("HTTP status " + std::to_string(response.status), url);
    char* type = nullptr;
    // The pointer belongs to the handle and is null without the header; the assignment copies the
    // text before the handle is cleaned up.
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        response.contentType = type;
    response.body = std::move(transfer.body);
    return response;
}

bool ContentTypeContains(const HttpResponse& response, std::string_view text) {
    // Case counts: "image/jpeg" contains "jpeg", "image/JPEG" does not.
    return response.contentType.find(text) != std::string::npos;
}

}  // namespace korvan::goal
