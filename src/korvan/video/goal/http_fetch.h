#pragma once

// Plain HTTP GET for the GOAL adapter, over libcurl: one request per call, no redirects, no
// proxy, bounded in time and size, so that a slow or endless server cannot hold its caller.

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

namespace korvan::goal {

struct HttpLimits {
    std::chrono::milliseconds connectTimeout{3000};
    std::chrono::milliseconds totalTimeout{10000};  // the whole exchange, body included
    std::size_t maxBody = 4 * 1024 * 1024;
};

struct HttpResponse {
    long status = 0;
    std::string contentType;  // as the server sent it; empty without one
    std::string body;
};

// A failed request: the reason, and the address it went to (for the log).
class HttpError : public std::runtime_error {
  public:
    HttpError(const std::string& message, std::string url)
        : std::runtime_error(message), url_(std::move(url)) {}
    const std::string& url() const { return url_; }

  private:
    std::string url_;
};

// http://host:port/path[?query]. The host must be a host name or an address (HttpError
// otherwise); the path is taken as it stands, so its variable parts must come encoded
// (EncodePathSegment).
std::string HttpUrl(std::string_view host, int port, std::string_view path,
                    std::string_view query = {});

// Every byte for which keep answers false as %XX (upper-case hex).
std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char));
// Every byte but letters, digits and "-._~" as %XX: a text from a server stays one segment.
std::string EncodePathSegment(std::string_view text);

// GET. Throws HttpError when the server cannot be reached, a limit is passed, the stop token
// is set, or the status is not 2xx (a redirect included).
HttpResponse HttpGet(const std::string& url, const HttpLimits& limits, std::stop_token stop = {});

// Whether the content type holds the text (as the server wrote it).
bool ContentTypeContains(const HttpResponse& response, std::string_view text);

}  // namespace korvan::goal
