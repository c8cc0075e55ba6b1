/*
 * Runs each HTTPS request on a fresh libcurl easy handle inside perform, which get, stream and
 * post all call. perform checks the request, sets every option through one guard that gives up at
 * the first refusal, and lets writeBody, readHeader and the progress function fill the response or
 * feed a receiver. libcurl's own redirect following is off, so a 3xx comes back to perform, which
 * resolves its location and loops with a new handle for a GET within the first URL's origin.
 * Nothing outlives a call but the once-only global initialisation.
 */
#include "update/protocol/HttpTransport.h"

#include "update/protocol/HttpTransportDetail.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace qw::update {

namespace {

constexpr std::size_t maximumPostBytes = 65536;
// The loop follows only while redirects is 0, 1 or 2, so a fourth 3xx answer is refused.
constexpr int maximumRedirects = 3;

// Shared by all transports so that curl_global_init runs once per process.
std::once_flag curlOnce;

struct UrlHandle
{
    CURLU* handle = curl_url();
    ~UrlHandle() { curl_url_cleanup(handle); }
};

// Copies a part out and frees libcurl's buffer; nullopt when the part is absent, as CURLUPART_PORT
// is for a URL without an explicit port.
std::optional<std::string> urlPart(CURLU* handle, CURLUPart part)
{
    char* value = nullptr;
    if (curl_url_get(handle, part, &value, 0) != CURLUE_OK || value == nullptr)
        return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

bool validHttps(std::string const& url)
{
    UrlHandle url_;
    if (url_.handle == nullptr || curl_url_set(url_.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;
    return urlPart(url_.handle, CURLUPART_SCHEME) == "https";
}

std::string origin(std::string const& url)
{
    UrlHandle url_;
    if (url_.handle == nullptr || curl_url_set(url_.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return {};
    auto const host = urlPart(url_.handle, CURLUPART_HOST);
    if (! host)
        return {};
    auto const port = urlPart(url_.handle, CURLUPART_PORT);
    return port ? *host + ":" + *port : *host;
}

// The second CURLUPART_URL set resolves reference against base already in the handle, so a
// relative Location such as "../b" and an absolute one both work.
std::optional<std::string> resolve(std::string const& base, std::string const& reference)
{
    UrlHandle url_;
    if (url_.handle == nullptr || curl_url_set(url_.handle, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK
        || curl_url_set(url_.handle, CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    return urlPart(url_.handle, CURLUPART_URL);
}

struct EasyHandle
{
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~EasyHandle()
    {
        curl_slist_free_all(headers);
        if (handle != nullptr)
            curl_easy_cleanup(handle);
    }
};

// On failure the old list is kept, so EasyHandle still frees every line already appended.
bool appendHeader(curl_slist*& list, char const* line)
{
    auto* const extended = curl_slist_append(list, line);
    if (extended == nullptr)
        return false;
    list = extended;
    return true;
}

// Case-insensitive test that line starts with name (ASCII).
bool startsWithName(char const* line, std::size_t length, char const* name)
{
    // name must be lower case, since only the line's characters are folded.
    auto const n = std::strlen(name);
    if (length < n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
    {
        auto c = line[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i])
            return false;
    }
    return true;
}

// Skips blanks after the name and strips trailing CR and LF only: the line ETag: "v" followed by
// CR LF, with nameLength 5, gives "v" with its quotes kept.
std::string headerValue(char const* line, std::size_t length, std::size_t nameLength)
{
    std::size_t begin = nameLength;
    while (begin < length && (line[begin] == ' ' || line[begin] == '\t'))
        ++begin;
    auto end = length;
    while (end > begin && (line[end - 1] == '\r' || line[end - 1] == '\n'))
        --end;
    return std::string(line + begin, end - begin);
}

}

namespace detail {

// Any return other than n makes libcurl end the transfer with CURLE_WRITE_ERROR, which errorOf
// maps by overflowed; a cancellation seen here therefore ends as interrupted, not cancelled.
std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* context)
{
    auto& sink = *static_cast<BodySink*>(context);
    auto const n = size * count;
    if (sink.cancelled != nullptr && sink.cancelled->load())
        return 0;
    if (n == 0)
        return 0;
    // The limit counts every body byte of the answer, streamed or dropped: with limit 10 and 8
    // received, a 3-byte piece overflows.
    if (sink.received + n > sink.limit)
    {
        sink.overflowed = true;
        return 0;
    }
    auto const* bytes = reinterpret_cast<std::byte const*>(data);
    if (sink.receiver == nullptr)
        sink.response->body.insert(sink.response->body.end(), bytes, bytes + n);
    else
    {
        // received is 0 only before the first non-empty piece, so begin runs at most once per
        // answer.
        if (sink.received == 0)
        {
            // The first piece: the head is complete, and only a success's
            // body is the receiver's.
            long status = 0;
            if (curl_easy_getinfo(static_cast<CURL*>(sink.handle), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
                return 0;
            // For a non-2xx answer toReceiver stays false and its pieces are only counted.
            sink.toReceiver = status >= 200 && status <= 299;
            if (sink.toReceiver)
            {
                HttpResponse head;
                head.status = status;
                head.etag = sink.response->etag;
                head.contentRange = sink.response->contentRange;
                if (! sink.receiver->begin(head))
                    return 0;
            }
        }
        if (sink.toReceiver && ! sink.receiver->take(std::span(bytes, n)))
            return 0;
    }
    sink.received += n;
    return n;
}

std::size_t readHeader(char* data, std::size_t size, std::size_t count, void* context)
{
    // Each header line arrives separately; a later ETag or Content-Range line overwrites an
    // earlier one. Returning n keeps the transfer going.
    auto& response = *static_cast<HttpResponse*>(context);
    auto const n = size * count;
    if (n > 4 && startsWithName(data, n, "etag:"))
        response.etag = headerValue(data, n, 5);
    if (n > 13 && startsWithName(data, n, "content-range:"))
        response.contentRange = headerValue(data, n, 14);
    return n;
}

int reportProgress(void* flag, std::int64_t, std::int64_t, std::int64_t, std::int64_t)
{
    auto const* cancelled = static_cast<std::atomic<bool> const*>(flag);
    // 1 makes libcurl abort with CURLE_ABORTED_BY_CALLBACK; a null flag never cancels.
    return cancelled != nullptr && cancelled->load() ? 1 : 0;
}

HttpError errorOf(int curlResult, bool overflowed)
{
    switch (curlResult)
    {
        case CURLE_OK: return HttpError::none;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE: return HttpError::tlsFailure;
        case CURLE_OPERATION_TIMEDOUT: return HttpError::timedOut;
        case CURLE_ABORTED_BY_CALLBACK: return HttpError::cancelled;
        // A receive failure is a cut like a partial transfer: a reset
        // connection, or a TLS read error (the backend reports every failed
        // read so).
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR: return HttpError::interrupted;
        // CURLE_WRITE_ERROR comes from writeBody returning short; overflowed tells the limit apart
        // from a refusal, a cancellation or a failed status read.
        case CURLE_WRITE_ERROR: return overflowed ? HttpError::tooLarge : HttpError::interrupted;
        default: return HttpError::transferFailed;
    }
}

HttpResponse perform(HttpRequest const& request, std::span<std::byte const> body, bool isPost,
                     OptionCheck const& check, HttpBodyReceiver* receiver)
{
    HttpResponse response;
    // These checks run in this order before any handle exists, so a cancelled request with a bad
    // URL reports cancelled.
    if (request.cancelled != nullptr && request.cancelled->load())
    {
        response.error = HttpError::cancelled;
        return response;
    }
    if (! validHttps(request.url))
    {
        response.error = HttpError::invalidUrl;
        return response;
    }
    if (request.maxResponseBytes == 0 || (isPost && body.size() > maximumPostBytes))
    {
        response.error = HttpError::tooLarge;
        return response;
    }

    auto const firstOrigin = origin(request.url);
    auto currentUrl = request.url;
    // libcurl would read the body from standard input for a POST without
    // fields, so an empty body points at an empty string.
    static char const emptyBody[] = "";
    auto const* postData = body.empty() ? emptyBody : reinterpret_cast<char const*>(body.data());

    // Each pass starts a fresh response and sink, so the result describes only the last hop;
    // redirects counts hops already followed.
    for (int redirects = 0;; ++redirects)
    {
        response = HttpResponse {};
        detail::BodySink sink { &response, request.maxResponseBytes, request.cancelled, false };
        std::optional<std::string> redirectUrl;
        {
            // The handle lives only for this block: it is cleaned up before the redirect decision,
            // and the next hop gets a new one.
            EasyHandle easy;
            if (easy.handle == nullptr)
            {
                response.error = HttpError::transferFailed;
                return response;
            }
            // receiver is null for get and post, which collect the body in the response.
            sink.receiver = receiver;
            sink.handle = easy.handle;
            for (auto const& line : request.headers)
                if (! appendHeader(easy.headers, line.c_str()))
                {
                    response.error = HttpError::transferFailed;
                    return response;
                }
            if (isPost
                && (! appendHeader(easy.headers, "Content-Type: application/json")
                    || ! appendHeader(easy.headers, "Accept: application/json")))
            {
                response.error = HttpError::transferFailed;
                return response;
            }

            bool optionsSet = true;
            // Once one option fails the rest are skipped, and the request is dropped below before
            // curl_easy_perform.
            auto const set = [&](CURLoption option, auto value) {
                if (! optionsSet)
                    return;
                if (check && check(static_cast<int>(option)) != 0)
                    optionsSet = false;
                else if (curl_easy_setopt(easy.handle, option, value) != CURLE_OK)
                    optionsSet = false;
            };
            set(CURLOPT_URL, currentUrl.c_str());
            set(CURLOPT_HTTPHEADER, easy.headers);
            if (isPost)
            {
                set(CURLOPT_POST, 1L);
                set(CURLOPT_POSTFIELDS, postData);
                set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            }
            set(CURLOPT_WRITEFUNCTION, &detail::writeBody);
            set(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
            set(CURLOPT_HEADERFUNCTION, &detail::readHeader);
            set(CURLOPT_HEADERDATA, static_cast<void*>(&response));
            set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutMilliseconds));
            set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMilliseconds));
            set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.lowSpeedBytesPerSecond));
            set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.lowSpeedSeconds));
            set(CURLOPT_PROTOCOLS_STR, "https");
            set(CURLOPT_FOLLOWLOCATION, 0L);
            set(CURLOPT_SSL_VERIFYPEER, 1L);
            set(CURLOPT_SSL_VERIFYHOST, 2L);
            set(CURLOPT_XFERINFOFUNCTION, +[](void* flag, curl_off_t a, curl_off_t b, curl_off_t c, curl_off_t d) {
                // The unary plus turns the captureless lambda into a plain function pointer with
                // curl_off_t parameters, which libcurl's variadic setopt needs.
                return detail::reportProgress(flag, a, b, c, d);
            });
            set(CURLOPT_XFERINFODATA, const_cast<void*>(static_cast<void const*>(request.cancelled)));
            set(CURLOPT_NOPROGRESS, 0L);
            // Without NOPROGRESS 0 libcurl would never call the progress function, and the flag
            // would only be seen in writeBody.
            if (! optionsSet)
            {
                response.error = HttpError::transferFailed;
                return response;
            }

            auto const result = curl_easy_perform(easy.handle);
            long status = 0;
            if (curl_easy_getinfo(easy.handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK)
                response.status = status;
            response.error = errorOf(result, sink.overflowed);
            char* location = nullptr;
            // With following off, libcurl still reports the Location it would have used; null when
            // the answer has none.
            if (curl_easy_getinfo(easy.handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
                redirectUrl = std::string(location);
        }

        if (response.error != HttpError::none)
            return response;
        if (response.status >= 200 && response.status <= 299)
            return response;
        // Only a 3xx reaches the redirect code; any other status ends as httpStatus.
        if (response.status < 300 || response.status > 399)
        {
            response.error = HttpError::httpStatus;
            return response;
        }

        std::optional<std::string> next;
        // A POST never follows; a missing Location or a fourth hop leaves next empty.
        if (! isPost && redirectUrl && redirects < maximumRedirects)
            next = resolve(currentUrl, *redirectUrl);
        // The resolved URL must still be https and have exactly the first URL's origin.
        if (! next || ! validHttps(*next) || origin(*next) != firstOrigin)
        {
            response.error = HttpError::redirectRefused;
            return response;
        }
        currentUrl = std::move(*next);
    }
}

}

HttpTransport::HttpTransport()
{
    std::call_once(curlOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpResponse HttpTransport::get(HttpRequest const& request) const
{
    return detail::perform(request, {}, false);
}

HttpResponse HttpTransport::stream(HttpRequest const& request, HttpBodyReceiver& receiver) const
{
    return detail::perform(request, {}, false, {}, &receiver);
}

HttpResponse HttpTransport::post(HttpRequest const& request, std::span<std::byte const> body) const
{
    return detail::perform(request, body, true);
}

HttpResponse HttpClient::stream(HttpRequest const& request, HttpBodyReceiver& receiver) const
{
    // The body is moved out and the vector cleared, since a moved-from vector is only left valid,
    // not certainly empty.
    auto response = get(request);
    auto const body = std::move(response.body);
    response.body.clear();
    // A non-2xx answer or an empty body never reaches the receiver, as in HttpTransport's streamed
    // form.
    if (response.status < 200 || response.status > 299 || body.empty())
        return response;
    HttpResponse head;
    head.status = response.status;
    head.etag = response.etag;
    head.contentRange = response.contentRange;
    // If begin refuses, take is never called; either refusal reports interrupted while status and
    // headers stay.
    if (! receiver.begin(head) || ! receiver.take(body))
        response.error = HttpError::interrupted;
    return response;
}

}
