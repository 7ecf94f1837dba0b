// Request rows for the device command tests, sent over a real loopback
// socket: each reply, read to end of file, must parse as one JSON value, and
// the value at a JSON pointer must equal the expected JSON text. Rows run
// inside the server's child process and report the first failure as text.
#pragma once
#include "support/debug_client.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace reply_rows {

using nlohmann::ordered_json;

struct Row {
  std::string line;     // the request, without its newline
  std::string pointer;  // JSON pointer into the reply
  std::string expect;   // the value there, as JSON text
};

// The parsed reply of one request; a discarded value (with why in failure)
// when the reply is not one JSON value.
inline ordered_json request(int port, const std::string& line, std::string* failure) {
  const std::string reply = test_support::debug_request_polled(port, line + "\n");
  ordered_json j = ordered_json::parse(reply, nullptr, false);
  if (j.is_discarded() && failure && failure->empty()) failure->append("not JSON: " + line + " -> " + reply.substr(0, 200));
  return j;
}

// Text of the first failing row, or empty when every row holds.
inline std::string check(int port, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    std::string failure;
    const ordered_json j = request(port, row.line, &failure);
    if (!failure.empty()) return failure;
    const ordered_json::json_pointer at(row.pointer);
    const ordered_json want = ordered_json::parse(row.expect);
    if (!j.contains(at)) return row.line + ": no " + row.pointer + " in " + j.dump().substr(0, 300);
    if (j.at(at) != want) return row.line + ": " + row.pointer + " = " + j.at(at).dump() + ", expected " + row.expect;
  }
  return "";
}

}  // namespace reply_rows
