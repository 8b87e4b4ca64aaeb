// The request parser of a connection. Internal to the server.
#pragma once

#include <boost/beast/http/basic_parser.hpp>

#include <cstdint>
#include <string>

namespace kel {

// Keeps only what answering needs: target, method and keep-alive (which the
// base class tracks). Fields are not stored, and bodies are consumed and
// dropped so that the next request on the connection parses.
class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  std::string target;
  bool isHead = false;
  bool http10 = false;

 private:
  using Text = boost::beast::string_view;
  using Error = boost::beast::error_code;
  using Verb = boost::beast::http::verb;
  using Field = boost::beast::http::field;

  void on_request_impl(Verb method, Text, Text text, int version, Error&) override {
    target.assign(text.data(), text.size());
    isHead = method == Verb::head;
    http10 = version < 11;
  }
  void on_response_impl(int, Text, int, Error&) override {}
  void on_field_impl(Field, Text, Text, Error&) override {}
  void on_header_impl(Error&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, Error&) override {}
  std::size_t on_body_impl(Text body, Error&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, Text, Error&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, Text body, Error&) override { return body.size(); }
  void on_finish_impl(Error&) override {}
};

}  // namespace kel
