#pragma once

#include "update/protocol/HttpTransport.h"

#include <functional>

// The transfer routine and its callbacks, open to the transport's tests so
// that cancellation and refused options can be driven exactly.
namespace qw::update::detail {

struct BodySink
{
    HttpResponse* response = nullptr;
    std::uint64_t limit = 0;
    std::atomic<bool> const* cancelled = nullptr;
    bool overflowed = false;
    // A streamed transfer: 2xx bodies go to the receiver, the status of the
    // answer is read from the handle when its first piece comes.
    HttpBodyReceiver* receiver = nullptr;
    void* handle = nullptr;
    std::uint64_t received = 0;   // body bytes of this answer so far
    bool toReceiver = false;      // this answer's body goes to the receiver
};

// libcurl's write function: keeps a chunk (or hands it to the receiver)
// unless the flag is set or the receiver refuses (0: the transfer stops as
// interrupted) or the body would pass the limit (0 and overflowed: it stops
// as tooLarge).
std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* sink);

// libcurl's header function: keeps the values of ETag and Content-Range.
std::size_t readHeader(char* data, std::size_t size, std::size_t count, void* response);

// libcurl's progress function: non-zero stops the transfer as cancelled.
int reportProgress(void* flag, std::int64_t, std::int64_t, std::int64_t, std::int64_t);

// The error of a finished transfer from libcurl's result code.
[[nodiscard]] HttpError errorOf(int curlResult, bool overflowed);

// Called with each option before it is set; a non-zero result stands for
// libcurl refusing that option. Tests use it to check that a refused option
// ends the request before anything is sent.
using OptionCheck = std::function<int(int option)>;

// With a receiver, the GET is streamed (HttpClient::stream).
HttpResponse perform(HttpRequest const& request, std::span<std::byte const> body, bool isPost,
                     OptionCheck const& check = {}, HttpBodyReceiver* receiver = nullptr);

}
