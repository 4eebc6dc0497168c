#pragma once
// Reading a JSON text as a stream of events (Boost.JSON's SAX parser), for the strict readers of
// small files that the program keeps: unlike the document model they see a key given twice, they
// keep only what they read, and the parser's stop tells where in the text a fault lies.

#include <boost/json/basic_parser_impl.hpp>
#include <cstddef>
#include <string_view>

namespace wendlow::parser {

// What every strict reader's handler does alike: no size limits of its own (the file is read
// whole), and nothing to do at the document's ends, inside a number or in a comment (which the
// parser refuses anyway). A reader derives from it and adds the events it reads; the parser
// calls the reader's own.
struct JsonEventHandler {
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }
};

// Where a byte lies in a text: its 1-based line and its 1-based byte column in that line.
struct JsonPosition {
  std::size_t line = 1;
  std::size_t column = 1;
};

// The position of the byte at `offset`; at the text's end, the column one past the last byte.
JsonPosition json_position(std::string_view text, std::size_t offset);

}  // namespace wendlow::parser
