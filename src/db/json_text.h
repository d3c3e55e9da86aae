#pragma once
// Stored JSON documents passed on as stored. The table modules write every document with the compact
// JSON writer, so parsing a stored text and writing it again mostly gives back the same bytes, at the
// price of a tree per row. A validating pass that builds nothing tells those texts apart; only the others
// take the parse-and-write path.
#include <cstdint>
#include <string>
#include <string_view>

namespace ovaro::db::json_text {

// True only when `text` is one JSON value exactly as the compact writer writes it: no white space, object
// keys in ascending byte order without repeats, strings escaped as the writer escapes them, numbers in the
// writer's form. Also false for texts the pass does not vouch for (a key holding an escape, very deep
// nesting): those take the parse-and-write path, which decides for them.
bool is_written_form(std::string_view text);

// Appends the document as the writer writes its parsed value; false, with nothing appended, when the text
// is not valid JSON.
bool append_document(std::string& out, std::string_view text);

// `text` as a JSON string, byte for byte as the writer writes it, without its character-by-character
// decoding where the text is plain.
std::string as_json_string(std::string_view text);

// Appends `text` as a JSON string the same way; false, with nothing appended, when the text holds a broken
// UTF-8 sequence (the writer's replacement of those is its own business).
bool append_string(std::string& out, std::string_view text);
// The same without the quotes around it: for a string whose text is written in several pieces.
bool append_escaped(std::string& out, std::string_view text);

// A compact object written member by member, byte for byte what the writer makes of the same object as long
// as the members come in ascending key order (the writer's map order) and the keys need no escapes.
class ObjectWriter {
 public:
  ObjectWriter() : text_("{") {}
  // A value that is JSON text already.
  ObjectWriter& json(std::string_view key, std::string_view value);
  ObjectWriter& string(std::string_view key, std::string_view value);
  ObjectWriter& integer(std::string_view key, std::int64_t value);
  ObjectWriter& boolean(std::string_view key, bool value);
  std::string take();

 private:
  void key(std::string_view key);
  std::string text_;
};

}  // namespace ovaro::db::json_text
