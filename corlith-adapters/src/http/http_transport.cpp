/*
 * Performs HTTP requests with libcurl and turns each into either a status with its body or one
 * error text. The public operations shape the request and choose between GET and POST; perform
 * then builds the header list, sets up a handle of its own, blocks until the transfer ends and
 * checks the outcome. Meanwhile libcurl calls back into a sink that collects the answer up to a
 * limit and, for a body not given as exactly one piece, into a reader that supplies it. An HTTP
 * error status counts as an answer, not as a failure.
 */
#include "http/http_transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "domain/text/utf8.hpp"
#include "http/backoff.hpp"
#include "http/url_encoding.hpp"

namespace corlith::http {
namespace {

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct BodySink {
    std::string data;
    // Tells perform why the transfer was aborted, as libcurl itself reports just a write error.
    bool too_big = false;
};

std::size_t write_body(char* ptr, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    std::size_t n = size * count;
    // Checked before appending, so data never exceeds the limit; a body of exactly kMaxBodyBytes
    // still passes.
    if (sink->data.size() + n > HttpTransport::kMaxBodyBytes) {
        sink->too_big = true;
        return 0;  // aborts the transfer
    }
    sink->data.append(ptr, n);
    return n;
}

// The read position: offset counts within pieces[piece], and piece == pieces.size() means
// everything was given. It holds views, so the caller's buffers must last until the transfer ends.
struct BodyReader {
    BodyPieces pieces;
    std::size_t piece = 0;
    std::size_t offset = 0;
};

// Fills the buffer across piece borders. With pieces "ab" and "cde" and room for 4 bytes, the
// first call gives "abcd", the second "e" and a third 0, which libcurl takes as the end of the
// body. An empty piece adds nothing and is stepped over.
std::size_t read_body(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* r = static_cast<BodyReader*>(user);
    std::size_t room = size * count, given = 0;
    while (given < room && r->piece < r->pieces.size()) {
        std::string_view p = r->pieces[r->piece];
        std::size_t n = std::min(room - given, p.size() - r->offset);
        std::memcpy(buffer + given, p.data() + r->offset, n);
        given += n;
        r->offset += n;
        if (r->offset == p.size()) {
            ++r->piece;
            r->offset = 0;
        }
    }
    return given;
}

// Back to the start of the pieces, for a redirect that sends the body again.
int seek_body(void* user, curl_off_t offset, int origin) {
    auto* r = static_cast<BodyReader*>(user);
    if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    r->piece = 0;
    r->offset = 0;
    auto left = static_cast<std::size_t>(offset);
    // Skips whole pieces until the offset falls inside one. With sizes 3 and 5, offset 4 leads to
    // piece 1 at offset 1; offset 8 is the very end and valid, while 9 fails.
    while (r->piece < r->pieces.size() && left >= r->pieces[r->piece].size()) {
        left -= r->pieces[r->piece].size();
        ++r->piece;
    }
    if (r->piece == r->pieces.size() && left > 0) return CURL_SEEKFUNC_FAIL;
    r->offset = left;
    return CURL_SEEKFUNC_OK;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Header names are case-insensitive; folding only A to Z by hand keeps the comparison independent
// of the locale.
bool names_content_type(std::string_view name) {
    constexpr std::string_view ct = "content-type";
    if (name.size() != ct.size()) return false;
    for (std::size_t i = 0; i < ct.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ct[i]) return false;
    }
    return true;
}

std::once_flag curl_ready;

}  // namespace

void sleep_for(std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }

HttpTransport::HttpTransport(std::chrono::nanoseconds timeout, std::string roots_pem)
    : timeout_(timeout), roots_pem_(std::move(roots_pem)) {
    // Not thread-safe in libcurl: done once, before any request.
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpResult HttpTransport::get(std::string_view url, std::span<const NameValue> headers) const {
    return perform(url, headers, nullptr, {}, false);
}

HttpResult HttpTransport::post_form(std::string_view url, std::span<const NameValue> form) const {
    static const std::string kForm = "application/x-www-form-urlencoded";
    std::string body = form_encode(form);
    std::string_view piece = body;
    // Always a POST, even for an empty form. The views into local data suffice because perform
    // returns only after the transfer.
    return perform(url, {}, &kForm, BodyPieces(&piece, 1), true);
}

HttpResult HttpTransport::send(std::string_view url, std::span<const NameValue> headers, std::string_view body) const {
    return perform(url, headers, nullptr, BodyPieces(&body, 1), !body.empty());
}

HttpResult HttpTransport::send(std::string_view url, std::span<const NameValue> headers, BodyPieces body) const {
    // Decided by bytes, not by the number of pieces: pieces that are all empty make a GET.
    bool any = std::any_of(body.begin(), body.end(), [](std::string_view p) { return !p.empty(); });
    return perform(url, headers, nullptr, body, any);
}

HttpResult HttpTransport::perform(std::string_view url, std::span<const NameValue> headers,
                                  const std::string* content_type, BodyPieces body, bool post) const {
    std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
    if (!h) return std::unexpected(std::string("could not create an HTTP client"));
    // libcurl needs a terminated string, which a string_view does not promise.
    std::string url_text(url);

    // Header lines; a line break inside one would smuggle further headers into the request.
    std::unique_ptr<curl_slist, SlistDeleter> list;
    // curl_slist_append returns the head, usually the pointer already owned, so ownership is
    // released before reset; otherwise reset would free the list just extended. On failure it
    // returns null and the old list stays owned.
    auto add = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next) {
            (void)list.release();
            list.reset(next);
        }
        return next != nullptr;
    };
    bool caller_content_type = false;
    for (const NameValue& hv : headers) {
        // The error text names the header but never quotes its value, which can be a bearer token.
        // A name with a line break is not quoted either.
        if (hv.name.empty() || has_line_break(hv.name) || has_line_break(hv.value) ||
            hv.name.find(':') != std::string::npos)
            return std::unexpected(url_text + ": invalid header " + (has_line_break(hv.name) ? std::string("name") : hv.name));
        caller_content_type = caller_content_type || names_content_type(hv.name);
        // "Name;" is libcurl's form for a header with an empty value.
        if (!add(hv.value.empty() ? hv.name + ";" : hv.name + ": " + hv.value))
            return std::unexpected(std::string("out of memory building the request"));
    }
    if (content_type) {
        caller_content_type = true;
        if (!add("Content-Type: " + *content_type)) return std::unexpected(std::string("out of memory building the request"));
    }
    if (post) {
        // libcurl would add a form Content-Type of its own and wait for "100 Continue" on large bodies.
        if (!caller_content_type && !add("Content-Type:")) return std::unexpected(std::string("out of memory building the request"));
        // A name and colon with nothing after it makes libcurl leave out its own header, unlike
        // the "Name;" form above.
        if (!add("Expect:")) return std::unexpected(std::string("out of memory building the request"));
    }

    char errbuf[CURL_ERROR_SIZE] = {};
    BodySink sink;
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_URL, url_text.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    // Keeps libcurl from using signals for time-outs, which does not suit a process with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // By default libcurl repeats a POST as a GET after a 301, 302 or 303; a 307 or 308 sends the
    // body again, which is where seek_body comes in.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout_).count();
    // libcurl reads 0 as no time-out at all, so anything below a millisecond is raised to 1: 500
    // µs would otherwise truncate to 0.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(ms > 0 ? ms : 1));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(kConnectTimeout).count()));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // With NOCOPY libcurl reads straight from roots_pem_, which therefore must not change during a
    // request.
    curl_blob roots{const_cast<char*>(roots_pem_.data()), roots_pem_.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &roots);
    // Only the embedded roots count: no bundle file or certificate folder of the system.
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    // Declared outside the branches because libcurl keeps its address until the transfer is over.
    BodyReader reader{body};
    if (post && body.size() == 1) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl does not copy these bytes. The explicit size lets a body contain zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body[0].data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body[0].size()));
    } else if (post) {
        // The pieces are read in turn as libcurl sends; Content-Length is their total.
        curl_off_t total = 0;
        for (std::string_view p : body) total += static_cast<curl_off_t>(p.size());
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, total);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, &read_body);
        curl_easy_setopt(c, CURLOPT_READDATA, &reader);
        curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, &seek_body);
        curl_easy_setopt(c, CURLOPT_SEEKDATA, &reader);
        curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 2L * 1024 * 1024);
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }

    CURLcode rc = curl_easy_perform(c);
    // Tested before rc, since the abort in write_body also makes rc an error and would hide the
    // real cause.
    if (sink.too_big) return std::unexpected(std::string("response too big for into_string"));
    if (rc != CURLE_OK) {
        // Also an answer whose body was cut off: an incomplete body is never handed on as a response.
        std::string text = url_text + ": " + curl_easy_strerror(rc);
        if (errbuf[0]) text += std::string(" (") + errbuf + ")";
        return std::unexpected(std::move(text));
    }
    // After redirects this is the status of the last answer.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return HttpResponse{static_cast<std::uint16_t>(status), text::repair_utf8(sink.data)};
}

}  // namespace corlith::http
