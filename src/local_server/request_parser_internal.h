// The request parser of a connection.
#pragma once

#include "local_server/field_text_internal.h"
#include "local_server/file_part_internal.h"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kel {

// Whether a Transfer-Encoding list (its fields joined by ", ") ends in
// "chunked" and names it only there: the one framing whose end this server
// can find. "gzip, chunked" passes (the body is dropped, never decoded);
// "gzip", "identity", "chunked, identity" and "chunked, chunked" do not.
bool transferCodingsEndInChunked(std::string_view codings);

// Keeps only what answering needs: target, method, keep-alive (which the base
// class tracks) and the few fields that matter; other fields are not stored.
// Bodies are consumed and dropped so that the next request on the connection
// parses.
class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  std::string target;
  bool http10 = false;
  // The request line has been read (the header fields may still be coming):
  // a header over the limit before this has an over-long request line.
  bool requestLineDone = false;
  // CONNECT asks for a tunnel: the bytes after its header are not HTTP.
  bool connect = false;
  RequestConditions conditions;
  // "Expect: 100-continue" from an HTTP/1.1 client: it waits for an interim
  // answer before it sends the body.
  bool expectsContinue = false;
  // Fields through which a client waits for a change (a field given more
  // than once holds its values joined by ", "; Last-Event-ID keeps its first).
  std::optional<std::string> prefer;
  std::optional<std::string> accept;
  std::optional<std::string> lastEventId;
  // 400, with parsing stopped, when the header is complete but
  // - lacks the one Host field that every HTTP/1.1 request needs, or has
  //   several (RFC 9112, section 3.2);
  // - has a Transfer-Encoding that does not end in the one "chunked", or any
  //   Transfer-Encoding in an HTTP/1.0 request: the body's end would be
  //   guessed, and a guess that differs from another server's on the way lets
  //   a body pass as a request of its own (RFC 9112, sections 6.1 and 6.3).
  int refusal = 0;

 private:
  using Text = boost::beast::string_view;
  using Error = boost::beast::error_code;
  using Verb = boost::beast::http::verb;
  using Field = boost::beast::http::field;

  void on_request_impl(Verb method, Text, Text text, int version, Error&) override {
    requestLineDone = true;
    connect = method == Verb::connect;
    target.assign(text.data(), text.size());
    using Method = RequestConditions::Method;
    conditions.method = method == Verb::get    ? Method::kGet
                        : method == Verb::head ? Method::kHead
                                               : Method::kOther;
    version_ = version;
    http10 = version < 11;
  }

  void on_field_impl(Field field, Text name, Text value, Error&) override {
    switch (field) {
      case Field::host:
        ++hostFields_;
        break;
      case Field::if_none_match:
        append(conditions.ifNoneMatch, value);
        break;
      case Field::if_modified_since:
        append(conditions.ifModifiedSince, value);
        break;
      case Field::range:
        append(conditions.range, value);
        break;
      case Field::if_range:
        append(conditions.ifRange, value);
        break;
      case Field::expect:
        expectsContinue = version_ >= 11 && equalsIgnoringCase(trimmedField(value), "100-continue");
        break;
      case Field::transfer_encoding:
        append(transferCodings_, value);
        break;
      case Field::prefer:
        append(prefer, value);
        break;
      case Field::accept:
        append(accept, value);
        break;
      case Field::unknown:
        if (!lastEventId && equalsIgnoringCase(name, "last-event-id")) {
          lastEventId.emplace(trimmedField({value.data(), value.size()}));
        }
        break;
      default:
        break;
    }
  }

  void on_header_impl(Error& error) override {
    const bool badFraming =
        transferCodings_ && (http10 || !transferCodingsEndInChunked(*transferCodings_));
    if (hostFields_ > 1 || (!http10 && hostFields_ == 0) || badFraming) {
      refusal = 400;
      error = boost::beast::http::error::bad_value;
    }
  }

  void on_response_impl(int, Text, int, Error&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, Error&) override {}
  std::size_t on_body_impl(Text body, Error&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, Text, Error&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, Text body, Error&) override { return body.size(); }
  void on_finish_impl(Error&) override {}

  // A field given more than once: its values joined as one list.
  static void append(std::optional<std::string>& field, Text value) {
    if (field) {
      field->append(", ").append(value.data(), value.size());
    } else {
      field.emplace(value.data(), value.size());
    }
  }

  int version_ = 11;
  int hostFields_ = 0;
  std::optional<std::string> transferCodings_;
};

// Where the version digits of a request line begin ("GET / HTTP/2.0" gives
// the offset of the "2" in `head`), when the line is well formed; nullopt
// otherwise. For a line that the parser refused for its version: a later
// HTTP/1 minor version is answered as 1.1, another major version gets 505,
// and a malformed line 400.
std::optional<std::size_t> httpVersionAt(std::string_view head);

}  // namespace kel
