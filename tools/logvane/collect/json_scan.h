// A JSON text read in one pass into the JSON library's event (SAX)
// interface, as json::sax_parse would hand it over, at several times its
// speed: strings without escapes go to the handler as they stand (one copy
// into a buffer kept between calls), never a character at a time. What it
// takes is what the library takes (RFC 8259: one value, strings of valid
// UTF-8 with no control character, numbers by the grammar, white space
// around); the library's number kinds are kept (digits alone: unsigned,
// with '-': integer, with a fraction or exponent, or past 64 bits: float).
// collect reads every message body through it: the library's lexer was the
// largest cost of collecting.
//
// Not thread-safe; no recursion (nesting is kept on a stack of its own).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lgvcli::collect {

class JsonScanner {
 public:
  using Sax = nlohmann::json::json_sax_t;

  // Hands text to sax; false when text is not JSON (what came before the
  // fault has been handed over; parse_error is not called) or a handler
  // call returned false.
  [[nodiscard]] bool Scan(std::string_view text, Sax* sax);

 private:
  [[nodiscard]] bool Scalar(Sax* sax);
  [[nodiscard]] bool Key(Sax* sax);
  [[nodiscard]] bool String(std::string* out);
  [[nodiscard]] bool Number(Sax* sax);
  [[nodiscard]] bool Literal(std::string_view word);
  [[nodiscard]] bool Escape(std::string* out);
  void SkipSpace();

  const char* p_ = nullptr;
  const char* end_ = nullptr;
  std::string token_;       // the string being read
  std::vector<char> open_;  // '{' or '[' per open container
};

}  // namespace lgvcli::collect
