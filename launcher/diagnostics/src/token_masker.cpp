#include "diagnostics/log_package.hpp"

namespace diagnostics {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_line_end(char c) { return c == '\n' || c == '\r'; }

}  // namespace

std::string TokenMasker::feed(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  for (char c : piece) {
    switch (state_) {
      case State::text:
        if (is_blank(c) || is_line_end(c)) {
          // A word "-t" followed by a blank: the next word is its value.
          if (word_open_ && word_ == "-t" && is_blank(c)) state_ = State::after_flag;
          word_open_ = false;
          word_.clear();
        } else if (!word_open_) {
          word_open_ = true;
          word_.assign(1, c);
        } else if (word_.size() < 3) {
          word_ += c;
        }
        out += c;
        break;
      case State::after_flag:
        if (is_blank(c)) {
          out += c;
        } else if (is_line_end(c)) {
          state_ = State::text;
          out += c;
        } else {
          out += "***";
          state_ = c == '"' ? State::masking_quoted : State::masking;
        }
        break;
      case State::masking:
        if (is_blank(c) || is_line_end(c)) {
          state_ = State::text;
          out += c;
        }
        break;
      case State::masking_quoted:
        if (c == '"') state_ = State::masking;
        else if (is_line_end(c)) {
          state_ = State::text;
          out += c;
        }
        break;
    }
  }
  return out;
}

}  // namespace diagnostics
