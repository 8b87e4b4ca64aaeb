/*
 * Writes the status line and header fields of an answer into a string the caller reuses.
 * statusLine picks a fixed line for each known code, and appendNumber formats integers with
 * std::to_chars into a stack buffer. writeResponseHead adds fields in a fixed order, chosen by the
 * status and the flags of ResponseHead, and ends with the empty line.
 */
#include "local_server/response_head_internal.h"

#include "local_server/http_date_internal.h"

#include <charconv>

namespace kel {
namespace {

// Any status not listed here falls back to the 500 line.
std::string_view statusLine(int status) {
  switch (status) {
    case 200:
      return "HTTP/1.1 200 OK\r\n";
    case 206:
      return "HTTP/1.1 206 Partial Content\r\n";
    case 304:
      return "HTTP/1.1 304 Not Modified\r\n";
    case 400:
      return "HTTP/1.1 400 Bad Request\r\n";
    case 404:
      return "HTTP/1.1 404 Not Found\r\n";
    case 414:
      return "HTTP/1.1 414 URI Too Long\r\n";
    case 416:
      return "HTTP/1.1 416 Range Not Satisfiable\r\n";
    case 431:
      return "HTTP/1.1 431 Request Header Fields Too Large\r\n";
    case 501:
      return "HTTP/1.1 501 Not Implemented\r\n";
    case 503:
      return "HTTP/1.1 503 Service Unavailable\r\n";
    case 505:
      return "HTTP/1.1 505 HTTP Version Not Supported\r\n";
    default:
      return "HTTP/1.1 500 Internal Server Error\r\n";
  }
}

void appendNumber(std::string& out, std::uint64_t value) {
  // A uint64 has at most 20 decimal digits, so 24 bytes always suffice, and to_chars cannot fail
  // here.
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

}  // namespace

void writeResponseHead(std::string& out, const ResponseHead& head) {
  const bool notModified = head.status == 304;
  // Calling assign replaces earlier content but keeps the string's capacity.
  out.assign(statusLine(head.status));
  out.append("Date: ").append(currentHttpDate()).append("\r\n");
  if (!head.contentType.empty() && !notModified) {
    out.append("Content-Type: ").append(head.contentType).append("\r\n");
  }
  // A stream has no Content-Length and ends when the connection closes. A 304 carries neither
  // length nor type.
  if (head.stream) {
    out.append("Cache-Control: no-cache\r\n");
  } else if (!notModified) {
    out.append("Content-Length: ");
    appendNumber(out, head.contentLength);
    out.append("\r\n");
  }
  if (head.status == 206 && head.range) {
    out.append("Content-Range: bytes ");
    appendNumber(out, head.range->first);
    out += '-';
    appendNumber(out, head.range->last);
    out += '/';
    appendNumber(out, head.fileSize);
    out.append("\r\n");
  } else if (head.status == 416) {
    out.append("Content-Range: bytes */");
    appendNumber(out, head.fileSize);
    out.append("\r\n");
  }
  if (head.file) {
    if (!notModified) out.append("Accept-Ranges: bytes\r\n");
    out.append("ETag: ").append(head.file->entityTag).append("\r\n");
    out.append("Last-Modified: ");
    appendHttpDate(out, head.file->lastModified);
    out.append("\r\n");
  }
  if (head.waitApplied != 0) {
    out.append("Preference-Applied: wait=");
    appendNumber(out, head.waitApplied);
    out.append("\r\n");
  }
  if (head.retryAfter != 0) {
    out.append("Retry-After: ");
    appendNumber(out, head.retryAfter);
    out.append("\r\n");
  }
  // HTTP/1.1 keeps connections alive by default, so only close is stated. An HTTP/1.0 client needs
  // keep-alive spelled out.
  if (!head.keepAlive) {
    out.append("Connection: close\r\n");
  } else if (head.http10) {
    out.append("Connection: keep-alive\r\n");
  }
  out.append("\r\n");
}

}  // namespace kel
