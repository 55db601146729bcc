/*
 * Plays the runtime's side of WebView2 requests, web messages and navigations with COM objects
 * that record the program's calls and answer from given data or the running scenario. A
 * RequestArgs carries a Request to the program's handlers and collects a Response; once the
 * handlers have returned and no deferral is open, it reads that Response out as JSON, logs it and
 * hands it to its callback. A Deferral keeps the args that made it alive until it completes or is
 * released. Objects go out with a reference for the caller, and text goes out as CoTask copies.
 */
#include <algorithm>
#include <cstring>
#include <cwctype>

#include "standin_objects.h"

namespace valdenne::tests::standin {
namespace {

// Header names compare without regard to case, as HTTP has it. The size check comes first because
// std::equal gets no end for b and would read past a shorter one.
bool SameName(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

// Keeps every match in its original order, so repeated headers survive. A null name matches
// nothing; the null test must come first, as a wstring_view can't be made from a null pointer.
HeaderList Matching(const HeaderList& headers, LPCWSTR name) {
  HeaderList found;
  for (const auto& header : headers) {
    if (name != nullptr && SameName(header.first, name)) found.push_back(header);
  }
  return found;
}

// Gives the first of several headers with the same name. On a miss, which includes a null name,
// the out pointer is already null when ERROR_NOT_FOUND comes back.
HRESULT FindHeader(const HeaderList& headers, LPCWSTR name, LPWSTR* value) {
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  HeaderList found = Matching(headers, name);
  if (found.empty()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  *value = CoTaskCopy(found.front().second);
  return S_OK;
}

// Each header becomes a two-element [name, value] array rather than an object member, so order and
// repeated names are kept. Starting from Json::array() makes an empty list come out as [] and not
// null.
Json HeadersAsJson(const HeaderList& headers) {
  Json list = Json::array();
  for (const auto& [name, value] : headers) list.push_back({Utf8(name), Utf8(value)});
  return list;
}

// What the page would receive as the body: the stream read from where it stands.
Json ReadWholeStream(IStream* stream) {
  // "content" tells a response without a stream from one whose stream is empty: both have the body
  // "", but only the second has true here.
  if (stream == nullptr) return {{"body", ""}, {"content", false}};
  std::string bytes;
  char buffer[4096];
  // Reads until a call brings nothing or says S_FALSE, since streams differ in how they mark their
  // end. A BodyStream of 5000 bytes gives 4096 with S_OK, then 904 with S_FALSE, and the loop
  // stops there.
  for (;;) {
    ULONG read = 0;
    const HRESULT hr = stream->Read(buffer, sizeof buffer, &read);
    // What arrived before the failure stays in the body, next to the error code.
    if (FAILED(hr)) return {{"body", bytes}, {"content", true}, {"readError", Hex(hr)}};
    bytes.append(buffer, read);
    if (read == 0 || hr == S_FALSE) break;
  }
  return {{"body", bytes}, {"content", true}};
}

}  // namespace

// ---- BodyStream ----

BodyStream::BodyStream(std::string tag, std::string bytes, std::optional<std::size_t> failAt)
    : ComObject("Stream", std::move(tag)), bytes_(std::move(bytes)), failAt_(failAt) {}

bool BodyStream::Answers(REFIID iid) const {
  return iid == IID_IStream || iid == IID_ISequentialStream;
}

// Copies from position_ up to the nearest of three limits: the requested size, the end of the
// bytes and failAt_. With 10 bytes, failAt_ 6 and reads of 4, the first call gives 4 bytes with
// S_OK, the second gives 2 with S_FALSE, and the third starts at 6 and fails. With failAt_ 0 the
// very first read fails.
HRESULT BodyStream::Read(void* buffer, ULONG size, ULONG* read) {
  // Set before anything can fail, so the caller sees a count of 0 with an error too. The count
  // pointer itself may be null.
  if (read != nullptr) *read = 0;
  if (buffer == nullptr) return Record("Read", {{"requested", size}}, E_POINTER);
  if (failAt_ && position_ >= *failAt_) {
    return Record("Read", {{"requested", size}, {"read", 0}}, STG_E_READFAULT);
  }
  std::size_t end = std::min(bytes_.size(), position_ + size);
  // Stops the read just short of the failing offset, so the bytes before it are still handed over
  // and the next call reports the error.
  if (failAt_) end = std::min(end, *failAt_);
  const std::size_t count = end - position_;
  std::memcpy(buffer, bytes_.data() + position_, count);
  position_ = end;
  if (read != nullptr) *read = static_cast<ULONG>(count);
  // A short read is S_FALSE, which is still a success code: callers have to look at the count, not
  // just at FAILED. A request for 0 bytes gives S_OK.
  return Record("Read", {{"requested", size}, {"read", count}}, count < size ? S_FALSE : S_OK);
}

// The stream is read-only: Write and SetSize refuse with STG_E_ACCESSDENIED and leave the bytes as
// they are.
HRESULT BodyStream::Write(const void*, ULONG, ULONG*) {
  return Record("Write", {}, STG_E_ACCESSDENIED);
}

// Adds the signed move to the start, the current position or the end. With 10 bytes,
// STREAM_SEEK_END and a move of -3 lead to 7. An unknown origin or a target below 0 fails and
// leaves position_ unchanged; the caller may pass null for the new position.
HRESULT BodyStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
  LONGLONG base = 0;
  switch (origin) {
    case STREAM_SEEK_SET:
      break;
    case STREAM_SEEK_CUR:
      base = static_cast<LONGLONG>(position_);
      break;
    case STREAM_SEEK_END:
      base = static_cast<LONGLONG>(bytes_.size());
      break;
    default:
      return Record("Seek", {{"origin", origin}}, STG_E_INVALIDFUNCTION);
  }
  const LONGLONG target = base + move.QuadPart;
  if (target < 0) return Record("Seek", {{"origin", origin}}, STG_E_INVALIDFUNCTION);
  position_ = static_cast<std::size_t>(target);
  if (position != nullptr) position->QuadPart = static_cast<ULONGLONG>(target);
  return Record("Seek", {{"origin", origin}, {"to", target}}, S_OK);
}

HRESULT BodyStream::SetSize(ULARGE_INTEGER) { return Record("SetSize", {}, STG_E_ACCESSDENIED); }

HRESULT BodyStream::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) {
  return Unused("CopyTo");
}

// Commit and Revert succeed without doing anything, as Write never leaves a change to keep or
// undo.
HRESULT BodyStream::Commit(DWORD) { return Record("Commit", {}, S_OK); }
HRESULT BodyStream::Revert() { return Record("Revert", {}, S_OK); }

HRESULT BodyStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
  return Record("LockRegion", {}, STG_E_INVALIDFUNCTION);
}

HRESULT BodyStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
  return Record("UnlockRegion", {}, STG_E_INVALIDFUNCTION);
}

// Reports the full length, whatever has been read already and wherever failAt_ lies. The flags are
// ignored: the name in the zeroed STATSTG stays null, so the caller has no string to free.
HRESULT BodyStream::Stat(STATSTG* stat, DWORD) {
  if (stat == nullptr) return Record("Stat", {}, E_POINTER);
  *stat = STATSTG{};
  stat->type = STGTY_STREAM;
  stat->cbSize.QuadPart = bytes_.size();
  return Record("Stat", {}, S_OK);
}

HRESULT BodyStream::Clone(IStream** clone) {
  // Clears the out pointer so that the caller isn't left with an uninitialised one when no clone
  // is made.
  if (clone != nullptr) *clone = nullptr;
  return Unused("Clone");
}

// ---- Headers ----

HeaderIterator::HeaderIterator(std::string tag, HeaderList headers)
    : ComObject("HeaderIterator", std::move(tag)), headers_(std::move(headers)) {}

bool HeaderIterator::Answers(REFIID iid) const {
  return iid == IID_ICoreWebView2HttpHeadersCollectionIterator;
}

// Both strings are separate copies for the caller to free. Past the last header both pointers are
// null and the result is ERROR_NO_MORE_ITEMS, so an empty list fails on the first call.
HRESULT HeaderIterator::GetCurrentHeader(LPWSTR* name, LPWSTR* value) {
  if (name == nullptr || value == nullptr) return Record("GetCurrentHeader", {}, E_POINTER);
  *name = *value = nullptr;
  if (current_ >= headers_.size())
    return Record("GetCurrentHeader", {}, HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS));
  *name = CoTaskCopy(headers_[current_].first);
  *value = CoTaskCopy(headers_[current_].second);
  return Record("GetCurrentHeader", {{"name", Utf8(headers_[current_].first)}}, S_OK);
}

HRESULT HeaderIterator::get_HasCurrentHeader(INT32* hasCurrent) {
  if (hasCurrent == nullptr) return Record("get_HasCurrentHeader", {}, E_POINTER);
  *hasCurrent = current_ < headers_.size();
  return Record("get_HasCurrentHeader", {{"value", *hasCurrent}}, S_OK);
}

// Moves on and says whether a header stands there. current_ stops at headers_.size(), the one
// "past the end" state: with two headers, calls from the first give 1, then 0, and 0 again however
// often it is called.
HRESULT HeaderIterator::MoveNext(INT32* hasNext) {
  if (hasNext == nullptr) return Record("MoveNext", {}, E_POINTER);
  if (current_ < headers_.size()) ++current_;
  *hasNext = current_ < headers_.size();
  return Record("MoveNext", {{"value", *hasNext}}, S_OK);
}

RequestHeaders::RequestHeaders(std::string tag, HeaderList headers)
    : ComObject("RequestHeaders", std::move(tag)), headers_(std::move(headers)) {}

bool RequestHeaders::Answers(REFIID iid) const {
  return iid == IID_ICoreWebView2HttpRequestHeaders;
}

// The lookup sets the out pointer and its result is recorded as it is, so a missing header shows
// up as a failed GetHeader call.
HRESULT RequestHeaders::GetHeader(LPCWSTR name, LPWSTR* value) {
  return Record("GetHeader", {{"name", TextArg(name)}}, FindHeader(headers_, name, value));
}

// Unlike GetHeader, a name without a match is no error: the caller gets an iterator over an empty
// list. The iterator has its own copy of the headers, so a later SetHeader or RemoveHeader doesn't
// disturb a walk in progress. Its creation reference passes to the caller.
HRESULT RequestHeaders::GetHeaders(LPCWSTR name,
                                   ICoreWebView2HttpHeadersCollectionIterator** value) {
  if (value == nullptr) return Record("GetHeaders", {{"name", TextArg(name)}}, E_POINTER);
  *value = new HeaderIterator(tag(), Matching(headers_, name));
  return Record("GetHeaders", {{"name", TextArg(name)}}, S_OK);
}

HRESULT RequestHeaders::Contains(LPCWSTR name, INT32* value) {
  if (value == nullptr) return Record("Contains", {{"name", TextArg(name)}}, E_POINTER);
  *value = !Matching(headers_, name).empty();
  return Record("Contains", {{"name", TextArg(name)}, {"value", *value}}, S_OK);
}

// Replaces all headers of that name by one at the end of the list, with the casing given here.
// From A: 1, B: 2, a: 3, setting "a" to 9 leaves B: 2, a: 9. Null arguments are turned away first
// because the comparison and the stored strings need real text.
HRESULT RequestHeaders::SetHeader(LPCWSTR name, LPCWSTR value) {
  if (name == nullptr || value == nullptr) return Record("SetHeader", {}, E_INVALIDARG);
  std::erase_if(headers_, [&](const auto& header) { return SameName(header.first, name); });
  headers_.push_back({name, value});
  return Record("SetHeader", {{"name", TextArg(name)}, {"value", TextArg(value)}}, S_OK);
}

// Removing a header that isn't there, or passing a null name, succeeds and changes nothing.
HRESULT RequestHeaders::RemoveHeader(LPCWSTR name) {
  if (name != nullptr) {
    std::erase_if(headers_, [&](const auto& header) { return SameName(header.first, name); });
  }
  return Record("RemoveHeader", {{"name", TextArg(name)}}, S_OK);
}

HRESULT RequestHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) {
  if (value == nullptr) return Record("GetIterator", {}, E_POINTER);
  *value = new HeaderIterator(tag(), headers_);
  return Record("GetIterator", {}, S_OK);
}

ResponseHeaders::ResponseHeaders(std::string tag, HeaderList headers)
    : ComObject("ResponseHeaders", std::move(tag)), headers_(std::move(headers)) {}

bool ResponseHeaders::Answers(REFIID iid) const {
  return iid == IID_ICoreWebView2HttpResponseHeaders;
}

// Adds without looking for the same name, so a response can carry several headers of one name,
// such as Set-Cookie. This is the difference from SetHeader on the request side.
HRESULT ResponseHeaders::AppendHeader(LPCWSTR name, LPCWSTR value) {
  if (name == nullptr || value == nullptr) return Record("AppendHeader", {}, E_INVALIDARG);
  headers_.push_back({name, value});
  return Record("AppendHeader", {{"name", TextArg(name)}, {"value", TextArg(value)}}, S_OK);
}

HRESULT ResponseHeaders::Contains(LPCWSTR name, INT32* value) {
  if (value == nullptr) return Record("Contains", {{"name", TextArg(name)}}, E_POINTER);
  *value = !Matching(headers_, name).empty();
  return Record("Contains", {{"name", TextArg(name)}, {"value", *value}}, S_OK);
}

HRESULT ResponseHeaders::GetHeader(LPCWSTR name, LPWSTR* value) {
  return Record("GetHeader", {{"name", TextArg(name)}}, FindHeader(headers_, name, value));
}

HRESULT ResponseHeaders::GetHeaders(LPCWSTR name,
                                    ICoreWebView2HttpHeadersCollectionIterator** value) {
  if (value == nullptr) return Record("GetHeaders", {{"name", TextArg(name)}}, E_POINTER);
  *value = new HeaderIterator(tag(), Matching(headers_, name));
  return Record("GetHeaders", {{"name", TextArg(name)}}, S_OK);
}

HRESULT ResponseHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) {
  if (value == nullptr) return Record("GetIterator", {}, E_POINTER);
  *value = new HeaderIterator(tag(), headers_);
  return Record("GetIterator", {}, S_OK);
}

// Splits text such as "A: 1\r\nB: 2" into pairs, in order and with repeats kept. Empty lines, such
// as one left by a doubled line break, are skipped; a line without ": " or with nothing before it
// is logged as a violation and dropped, and the rest still counts.
HeaderList ParseResponseHeaders(std::wstring_view text) {
  HeaderList headers;
  while (!text.empty()) {
    const std::size_t end = text.find(L"\r\n");
    const std::wstring_view line = text.substr(0, end);
    // The last line may lack its line break. The npos case needs its own branch: npos + 2 would
    // wrap round to 1, and the loop would go over part of the same line again.
    text = end == std::wstring_view::npos ? std::wstring_view() : text.substr(end + 2);
    if (line.empty()) continue;
    // Only the first ": " separates, so "X: a: b" has the value "a: b". "X:1" without the space is
    // refused, while "X: " gives an empty value.
    const std::size_t colon = line.find(L": ");
    if (colon == std::wstring_view::npos || colon == 0) {
      LogViolation("response header line without \"Name: value\"", {{"line", Utf8(line)}});
      continue;
    }
    headers.push_back({std::wstring(line.substr(0, colon)), std::wstring(line.substr(colon + 2))});
  }
  return headers;
}

// ---- Request and Response ----

Request::Request(const RequestSpec& spec)
    : ComObject("Request", spec.tag),
      uri_(spec.uri),
      method_(spec.method),
      headers_(new RequestHeaders(spec.tag, spec.headers)) {
  // A request without a body has no stream at all, and get_Content gives null for it; an empty
  // body still gets a stream, which ends at once.
  if (spec.body) content_ = new BodyStream(spec.tag, *spec.body, spec.bodyFailsAt);
}

bool Request::Answers(REFIID iid) const { return iid == IID_ICoreWebView2WebResourceRequest; }

// Gives back the request's own references. Headers or a stream that the program still holds live
// on until it releases them.
void Request::OnFinalRelease() {
  headers_->Release();
  if (content_ != nullptr) content_->Release();
}

HRESULT Request::get_Uri(LPWSTR* uri) {
  if (uri == nullptr) return Record("get_Uri", {}, E_POINTER);
  *uri = CoTaskCopy(uri_);
  return Record("get_Uri", {{"value", Utf8(uri_)}}, S_OK);
}

HRESULT Request::put_Uri(LPCWSTR uri) {
  // Null is recorded and answered with S_OK but keeps the old address; put_Method does the same.
  // Response::put_ReasonPhrase, in contrast, takes null as empty text.
  if (uri != nullptr) uri_ = uri;
  return Record("put_Uri", {{"value", TextArg(uri)}}, S_OK);
}

HRESULT Request::get_Method(LPWSTR* method) {
  if (method == nullptr) return Record("get_Method", {}, E_POINTER);
  *method = CoTaskCopy(method_);
  return Record("get_Method", {{"value", Utf8(method_)}}, S_OK);
}

HRESULT Request::put_Method(LPCWSTR method) {
  if (method != nullptr) method_ = method;
  return Record("put_Method", {{"value", TextArg(method)}}, S_OK);
}

// Every call hands out the same stream object, not a fresh one, so the read position is shared:
// after one full read, a second get_Content gives a stream that stands at its end.
HRESULT Request::get_Content(IStream** content) {
  if (content == nullptr) return Record("get_Content", {}, E_POINTER);
  *content = content_;
  if (content_ != nullptr) content_->AddRef();
  return Record("get_Content", {{"null", content_ == nullptr}}, S_OK);
}

HRESULT Request::put_Content(IStream* content) {
  // The new stream gets its reference before the old one loses its own. If both are the same
  // object and this was its last reference, the other order would destroy it here.
  if (content != nullptr) content->AddRef();
  if (content_ != nullptr) content_->Release();
  content_ = content;
  return Record("put_Content", {{"null", content == nullptr}}, S_OK);
}

HRESULT Request::get_Headers(ICoreWebView2HttpRequestHeaders** headers) {
  if (headers == nullptr) return Record("get_Headers", {}, E_POINTER);
  headers_->AddRef();
  *headers = headers_;
  return Record("get_Headers", {}, S_OK);
}

Response::Response(std::string tag, IStream* content, int status, std::wstring reason,
                   HeaderList headers)
    : ComObject("Response", tag),
      content_(content),
      status_(status),
      reason_(std::move(reason)),
      headers_(new ResponseHeaders(tag, std::move(headers))) {
  // The response takes a reference of its own, so the creator keeps and must still release the one
  // it had. No content at all is allowed.
  if (content_ != nullptr) content_->AddRef();
}

bool Response::Answers(REFIID iid) const { return iid == IID_ICoreWebView2WebResourceResponse; }

void Response::OnFinalRelease() {
  headers_->Release();
  if (content_ != nullptr) content_->Release();
}

// Turns the response into what the page would get. The stream is consumed by this, from wherever
// it stands: one that was written or read before and not rewound delivers only the rest. The
// update adds the body, the content flag and any read error to the same object.
Json Response::Deliver() {
  Json answer = {{"status", status_},
                 {"reason", Utf8(reason_)},
                 {"headers", HeadersAsJson(headers_->headers())}};
  answer.update(ReadWholeStream(content_));
  return answer;
}

HRESULT Response::get_Content(IStream** content) {
  if (content == nullptr) return Record("get_Content", {}, E_POINTER);
  *content = content_;
  if (content_ != nullptr) content_->AddRef();
  return Record("get_Content", {}, S_OK);
}

HRESULT Response::put_Content(IStream* content) {
  // Same order as in Request::put_Content: reference first, then release, so that putting the
  // current stream again doesn't destroy it.
  if (content != nullptr) content->AddRef();
  if (content_ != nullptr) content_->Release();
  content_ = content;
  return Record("put_Content", {{"null", content == nullptr}}, S_OK);
}

HRESULT Response::get_Headers(ICoreWebView2HttpResponseHeaders** headers) {
  if (headers == nullptr) return Record("get_Headers", {}, E_POINTER);
  headers_->AddRef();
  *headers = headers_;
  return Record("get_Headers", {}, S_OK);
}

HRESULT Response::get_StatusCode(int* statusCode) {
  if (statusCode == nullptr) return Record("get_StatusCode", {}, E_POINTER);
  *statusCode = status_;
  return Record("get_StatusCode", {}, S_OK);
}

HRESULT Response::put_StatusCode(int statusCode) {
  status_ = statusCode;
  return Record("put_StatusCode", {{"value", statusCode}}, S_OK);
}

HRESULT Response::get_ReasonPhrase(LPWSTR* reasonPhrase) {
  if (reasonPhrase == nullptr) return Record("get_ReasonPhrase", {}, E_POINTER);
  *reasonPhrase = CoTaskCopy(reason_);
  return Record("get_ReasonPhrase", {}, S_OK);
}

HRESULT Response::put_ReasonPhrase(LPCWSTR reasonPhrase) {
  reason_ = reasonPhrase != nullptr ? reasonPhrase : L"";
  return Record("put_ReasonPhrase", {{"value", TextArg(reasonPhrase)}}, S_OK);
}

// ---- Deferral and request arguments ----

Deferral::Deferral(std::string tag, IUnknown* owner, std::function<void()> onComplete)
    : ComObject("Deferral", std::move(tag)), owner_(owner), onComplete_(std::move(onComplete)) {
  // The callback holds a bare pointer to the args, so this reference is what keeps them alive
  // after the event's raiser lets go of them.
  owner_->AddRef();
}

bool Deferral::Answers(REFIID iid) const { return iid == IID_ICoreWebView2Deferral; }

// Does its work for a deferral that was never completed: the owner is let go, but the callback
// doesn't run, so the owner's count of open deferrals stays up and no answer is delivered through
// it. After Complete, owner_ is null and nothing is left to do.
void Deferral::OnFinalRelease() {
  if (owner_ != nullptr) owner_->Release();
  owner_ = nullptr;
}

HRESULT Deferral::Complete() {
  // An empty callback is the mark of a finished deferral, so whoever makes one must pass a
  // callable, even if it does nothing.
  if (!onComplete_) {
    LogViolation("deferral completed twice", {{"tag", tag()}});
    return Record("Complete", {}, E_UNEXPECTED);
  }
  if (WebViewClosed()) LogViolation("a deferral completed after the web view closed");
  // The request is answered all the same; the program only hears of a failure.
  const HRESULT hr = CurrentScenario().scenario == Scenario::FailAnswers && tag() == "get"
                         ? CurrentScenario().failure
                         : S_OK;
  Record("Complete", {}, hr);
  // The callback is moved out and the member cleared before the call, so a second Complete from
  // within it is caught as well. The explicit nullptr is needed because a moved-from std::function
  // isn't guaranteed to be empty.
  std::function<void()> complete = std::move(onComplete_);
  onComplete_ = nullptr;
  complete();
  // Released only after the callback has run: this may be the last reference, and the callback
  // works on the owner.
  owner_->Release();
  owner_ = nullptr;
  return hr;
}

RequestArgs::RequestArgs(const RequestSpec& spec, std::function<void(const Json&)> onAnswered)
    : ComObject("RequestArgs", spec.tag),
      request_(new Request(spec)),
      context_(spec.context),
      onAnswered_(std::move(onAnswered)) {}

bool RequestArgs::Answers(REFIID iid) const {
  return iid == IID_ICoreWebView2WebResourceRequestedEventArgs ||
         iid == IID_ICoreWebView2WebResourceRequestedEventArgs2;
}

// response_ can be null here, if the program never put one or put null; the request exists from
// the constructor on.
void RequestArgs::OnFinalRelease() {
  request_->Release();
  if (response_ != nullptr) response_->Release();
  response_ = nullptr;
}

// To be called once the event's handlers are back. With a deferral open it does nothing, and the
// Complete that brings the count to 0 delivers instead.
void RequestArgs::HandlersReturned() {
  if (deferrals_ == 0) DeliverAnswer();
}

void RequestArgs::DeliverAnswer() {
  // Delivery can be asked for twice: a deferral completed while the handler still runs brings the
  // count from 1 to 0 and delivers at once, and HandlersReturned then finds 0 again. The flag is
  // set before the callback so that a call back into here ends too.
  if (delivered_) return;
  delivered_ = true;
  Json answer = {{"event", "answer"}, {"request", tag()}};
  if (response_ == nullptr) {
    // A real runtime now sends the request on to the network: for the shell's schemes,
    // to whatever listens on loopback.
    answer["response"] = nullptr;
    LogViolation("a request went on to the network", {{"tag", tag()}});
  } else {
    answer.update(static_cast<Response*>(response_)->Deliver());
  }
  Log(answer);
  if (onAnswered_) onAnswered_(answer);
}

HRESULT RequestArgs::get_Request(ICoreWebView2WebResourceRequest** request) {
  if (request == nullptr) return Record("get_Request", {}, E_POINTER);
  request_->AddRef();
  *request = request_;
  return Record("get_Request", {}, S_OK);
}

HRESULT RequestArgs::get_Response(ICoreWebView2WebResourceResponse** response) {
  // The response made here stays in response_, so later calls return the same object and
  // DeliverAnswer finds a response even if the program puts none. The creation reference belongs
  // to the args, the AddRef below to the caller.
  if (response == nullptr) return Record("get_Response", {}, E_POINTER);
  // The runtime's own answer until one is put: nothing yet, as the request isn't sent.
  if (response_ == nullptr) response_ = new Response(tag(), nullptr, 200, L"OK", {});
  response_->AddRef();
  *response = response_;
  return Record("get_Response", {}, S_OK);
}

HRESULT RequestArgs::put_Response(ICoreWebView2WebResourceResponse* response) {
  if (delivered_) LogViolation("put_Response after the answer was delivered", {{"tag", tag()}});
  if (WebViewClosed()) LogViolation("put_Response after the web view closed", {{"tag", tag()}});
  // A refused put takes no reference and leaves the earlier response in place, so delivery goes on
  // with that or with none. In the FailPutResponseOnce scenario only the put that finds the
  // counter at 0 fails; the counter moves in that scenario alone, as the && stops before it
  // otherwise.
  const Scenario scenario = CurrentScenario().scenario;
  if ((scenario == Scenario::FailAnswers && tag() == "preflight") ||
      scenario == Scenario::FailPutResponse ||
      (scenario == Scenario::FailPutResponseOnce && putsRefused_++ == 0)) {
    return Record("put_Response", {{"null", response == nullptr}}, CurrentScenario().failure);
  }
  // Reference before release, so putting the current response again is harmless to it. Putting
  // null takes the response away, and the request then counts as sent on to the network.
  if (response != nullptr) response->AddRef();
  if (response_ != nullptr) response_->Release();
  // Only responses made by CreateWebResourceResponse reach the page.
  response_ = response;
  return Record("put_Response", {{"null", response == nullptr}}, S_OK);
}

HRESULT RequestArgs::GetDeferral(ICoreWebView2Deferral** deferral) {
  if (deferral == nullptr) return Record("GetDeferral", {}, E_POINTER);
  // A refusal doesn't touch the count, so HandlersReturned delivers as soon as the handlers are
  // back, with whatever response was put by then.
  if (CurrentScenario().scenario == Scenario::RefuseDeferral) {
    *deferral = nullptr;
    return Record("GetDeferral", {}, CurrentScenario().failure);
  }
  // Each deferral counts by itself: with two open, the first Complete goes from 2 to 1 and the
  // second to 0, which delivers.
  ++deferrals_;
  *deferral =
      new Deferral(tag(), static_cast<ICoreWebView2WebResourceRequestedEventArgs2*>(this), [this] {
        if (--deferrals_ == 0) DeliverAnswer();
      });
  return Record("GetDeferral", {}, S_OK);
}

HRESULT RequestArgs::get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
  if (context == nullptr) return Record("get_ResourceContext", {}, E_POINTER);
  *context = context_;
  return Record("get_ResourceContext", {}, S_OK);
}

HRESULT RequestArgs::get_RequestedSourceKind(
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* value) {
  if (value == nullptr) return Record("get_RequestedSourceKind", {}, E_POINTER);
  *value = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
  return Record("get_RequestedSourceKind", {}, S_OK);
}

// ---- Web message and navigation arguments ----

MessageArgs::MessageArgs(std::string tag, std::wstring source, std::wstring json,
                         std::optional<std::wstring> text)
    : ComObject("MessageArgs", std::move(tag)),
      source_(std::move(source)),
      json_(std::move(json)),
      text_(std::move(text)) {}

bool MessageArgs::Answers(REFIID iid) const {
  return iid == IID_ICoreWebView2WebMessageReceivedEventArgs;
}

HRESULT MessageArgs::get_Source(LPWSTR* value) {
  if (value == nullptr) return Record("get_Source", {}, E_POINTER);
  *value = CoTaskCopy(source_);
  return Record("get_Source", {}, S_OK);
}

HRESULT MessageArgs::get_WebMessageAsJson(LPWSTR* value) {
  if (value == nullptr) return Record("get_WebMessageAsJson", {}, E_POINTER);
  *value = CoTaskCopy(json_);
  return Record("get_WebMessageAsJson", {}, S_OK);
}

// A message that isn't a string has no text and gives E_INVALIDARG with a null pointer, while its
// JSON form can still be read. An empty string is a text like any other and succeeds.
HRESULT MessageArgs::TryGetWebMessageAsString(LPWSTR* value) {
  if (value == nullptr) return Record("TryGetWebMessageAsString", {}, E_POINTER);
  *value = nullptr;
  if (!text_) return Record("TryGetWebMessageAsString", {}, E_INVALIDARG);
  *value = CoTaskCopy(*text_);
  return Record("TryGetWebMessageAsString", {}, S_OK);
}

NavigationArgs::NavigationArgs(std::string tag, std::wstring uri, UINT64 navigationId,
                               bool redirected)
    : ComObject("NavigationArgs", std::move(tag)),
      uri_(std::move(uri)),
      navigationId_(navigationId),
      redirected_(redirected) {}

bool NavigationArgs::Answers(REFIID iid) const {
  return iid == IID_ICoreWebView2NavigationStartingEventArgs;
}

HRESULT NavigationArgs::get_Uri(LPWSTR* uri) {
  if (uri == nullptr) return Record("get_Uri", {}, E_POINTER);
  *uri = CoTaskCopy(uri_);
  return Record("get_Uri", {{"value", Utf8(uri_)}}, S_OK);
}

HRESULT NavigationArgs::get_IsUserInitiated(INT32* isUserInitiated) {
  if (isUserInitiated == nullptr) return Record("get_IsUserInitiated", {}, E_POINTER);
  *isUserInitiated = FALSE;
  return Record("get_IsUserInitiated", {}, S_OK);
}

HRESULT NavigationArgs::get_IsRedirected(INT32* isRedirected) {
  if (isRedirected == nullptr) return Record("get_IsRedirected", {}, E_POINTER);
  *isRedirected = redirected_ ? TRUE : FALSE;
  return Record("get_IsRedirected", {}, S_OK);
}

// Each call makes a new, empty header list that the args don't keep, so a header set on it isn't
// seen by the next call.
HRESULT NavigationArgs::get_RequestHeaders(ICoreWebView2HttpRequestHeaders** requestHeaders) {
  if (requestHeaders == nullptr) return Record("get_RequestHeaders", {}, E_POINTER);
  *requestHeaders = new RequestHeaders(tag(), {});
  return Record("get_RequestHeaders", {}, S_OK);
}

HRESULT NavigationArgs::get_Cancel(INT32* cancel) {
  if (cancel == nullptr) return Record("get_Cancel", {}, E_POINTER);
  *cancel = cancel_;
  return Record("get_Cancel", {}, S_OK);
}

// Keeps the value as given, and a later call overrides an earlier one, so a handler can take a
// cancel back.
HRESULT NavigationArgs::put_Cancel(INT32 cancel) {
  cancel_ = cancel;
  return Record("put_Cancel", {{"value", cancel}}, S_OK);
}

HRESULT NavigationArgs::get_NavigationId(UINT64* navigationId) {
  if (navigationId == nullptr) return Record("get_NavigationId", {}, E_POINTER);
  *navigationId = navigationId_;
  return Record("get_NavigationId", {}, S_OK);
}

ContentLoadingArgs::ContentLoadingArgs(std::string tag, UINT64 navigationId)
    : ComObject("ContentLoadingArgs", std::move(tag)), navigationId_(navigationId) {}

bool ContentLoadingArgs::Answers(REFIID iid) const {
  return iid == IID_ICoreWebView2ContentLoadingEventArgs;
}

HRESULT ContentLoadingArgs::get_IsErrorPage(BOOL* isErrorPage) {
  if (isErrorPage == nullptr) return Record("get_IsErrorPage", {}, E_POINTER);
  *isErrorPage = FALSE;
  return Record("get_IsErrorPage", {}, S_OK);
}

HRESULT ContentLoadingArgs::get_NavigationId(UINT64* navigationId) {
  if (navigationId == nullptr) return Record("get_NavigationId", {}, E_POINTER);
  *navigationId = navigationId_;
  return Record("get_NavigationId", {}, S_OK);
}

NewWindowArgs::NewWindowArgs(std::string tag, std::wstring uri)
    : ComObject("NewWindowArgs", std::move(tag)), uri_(std::move(uri)) {}

bool NewWindowArgs::Answers(REFIID iid) const {
  return iid == IID_ICoreWebView2NewWindowRequestedEventArgs;
}

// Lets go of the web view the program put, if there was one; the args hold it until here or until
// another put replaces it.
void NewWindowArgs::OnFinalRelease() {
  if (newWindow_ != nullptr) newWindow_->Release();
  newWindow_ = nullptr;
}

HRESULT NewWindowArgs::get_Uri(LPWSTR* uri) {
  if (uri == nullptr) return Record("get_Uri", {}, E_POINTER);
  *uri = CoTaskCopy(uri_);
  return Record("get_Uri", {{"value", Utf8(uri_)}}, S_OK);
}

HRESULT NewWindowArgs::put_NewWindow(ICoreWebView2* newWindow) {
  // Reference before release, for the same reason as in put_Content; null clears the choice.
  if (newWindow != nullptr) newWindow->AddRef();
  if (newWindow_ != nullptr) newWindow_->Release();
  newWindow_ = newWindow;
  return Record("put_NewWindow", {{"null", newWindow == nullptr}}, S_OK);
}

// Null with S_OK means that no window has been put; a reference is added only when there is one.
HRESULT NewWindowArgs::get_NewWindow(ICoreWebView2** newWindow) {
  if (newWindow == nullptr) return Record("get_NewWindow", {}, E_POINTER);
  *newWindow = newWindow_;
  if (newWindow_ != nullptr) newWindow_->AddRef();
  return Record("get_NewWindow", {}, S_OK);
}

HRESULT NewWindowArgs::put_Handled(INT32 handled) {
  handled_ = handled;
  return Record("put_Handled", {{"value", handled}}, S_OK);
}

HRESULT NewWindowArgs::get_Handled(INT32* handled) {
  if (handled == nullptr) return Record("get_Handled", {}, E_POINTER);
  *handled = handled_;
  return Record("get_Handled", {}, S_OK);
}

// New windows always count as opened by the user, whereas NavigationArgs always says the opposite.
HRESULT NewWindowArgs::get_IsUserInitiated(INT32* isUserInitiated) {
  if (isUserInitiated == nullptr) return Record("get_IsUserInitiated", {}, E_POINTER);
  *isUserInitiated = TRUE;
  return Record("get_IsUserInitiated", {}, S_OK);
}

// The callback is empty because no answer waits on it, but it must exist: Complete takes a missing
// one for a second completion. The deferral still keeps these args alive until it is done.
HRESULT NewWindowArgs::GetDeferral(ICoreWebView2Deferral** deferral) {
  if (deferral == nullptr) return Record("GetDeferral", {}, E_POINTER);
  *deferral =
      new Deferral(tag(), static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(this), [] {});
  return Record("GetDeferral", {}, S_OK);
}

HRESULT NewWindowArgs::get_WindowFeatures(ICoreWebView2WindowFeatures** value) {
  if (value != nullptr) *value = nullptr;
  return Unused("get_WindowFeatures");
}

}  // namespace valdenne::tests::standin
