#include "wendlow/parser/json_events.hpp"

namespace wendlow::parser {

JsonPosition json_position(std::string_view text, std::size_t offset) {
  const std::string_view read = text.substr(0, offset);
  JsonPosition position;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (read[i] == '\n') {
      ++position.line;
      line_start = i + 1;
    }
  }
  position.column = read.size() - line_start + 1;
  return position;
}

}  // namespace wendlow::parser
