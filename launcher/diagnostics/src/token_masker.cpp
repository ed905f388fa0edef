/*
 * Masks "-t" values with a state machine that reads one character at a time. Ordinary text is
 * copied out at once while the start of the current word is remembered; when that word proves to
 * be a flag, the value's characters are dropped and "***" is written once in their place. All
 * progress is kept in the object, so one masker must see the pieces of one text in order, and
 * nothing has to be flushed at the end.
 */
#include "core/text.hpp"
#include "diagnostics/log_package.hpp"

namespace diagnostics {
namespace {

bool is_line_end(char c) { return c == '\n' || c == '\r'; }
bool is_quote(char c) { return c == '"' || c == '\''; }
// Ends a word of text; a comma too, so list forms without blanks ("-t","x") split.
bool ends_word(char c) { return core::is_space_or_tab(c) || is_line_end(c) || c == ','; }
// What may follow a quoted value inside a list.
bool ends_tail(char c) { return ends_word(c) || c == ']' || c == ')'; }

// Longer words can't be flags, so feed stops storing them here and a huge word costs no memory.
constexpr std::size_t kLongestForm = 5;  // "['-t=", "['-t'"

// The word without the bracket a list starts with.
std::string_view unbracketed(std::string_view word) {
  if (!word.empty() && (word.front() == '[' || word.front() == '(')) word.remove_prefix(1);
  return word;
}

// Tested only once a word has ended, so "-test" is not taken for "-t".
bool is_flag(std::string_view word) {
  word = unbracketed(word);
  return word == "-t" || word == "\"-t\"" || word == "'-t'";
}

// Tested after each added character, because the value follows "=" without a break. The opening
// quote has no partner yet at that point.
bool is_inline_flag(std::string_view word) {
  word = unbracketed(word);
  return word == "-t=" || word == "\"-t=" || word == "'-t=";
}

}  // namespace

// Takes the value's first character, which is dropped. An opening quote goes with it, so -t "a b"
// becomes -t ***.
void TokenMasker::start_value(char c, std::string& out) {
  out += "***";
  if (is_quote(c)) {
    quote_ = c;
    quote_ends_value_ = false;
    state_ = State::quoted;
  } else {
    state_ = State::masking;
  }
}

std::string TokenMasker::feed(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  for (char c : piece) {
    switch (state_) {
      case State::text:
        // Written before the word is judged: the flag itself stays visible and only what follows
        // is hidden.
        out += c;
        if (ends_word(c)) {
          if (!word_long_ && is_flag(word_)) state_ = State::after_flag;
          word_.clear();
          word_long_ = false;
          break;
        }
        if (word_long_) break;
        word_ += c;
        if (word_.size() > kLongestForm) {
          word_long_ = true;
        } else if (is_inline_flag(word_)) {
          // The value follows the "=" at once, inside the argument's quotes when it has them.
          const std::string_view bare = unbracketed(word_);
          out += "***";
          if (is_quote(bare.front())) {
            quote_ = bare.front();
            quote_ends_value_ = true;
            state_ = State::quoted;
          } else {
            state_ = State::masking;
          }
          word_.clear();
        }
        break;
      case State::after_flag:
        // The value may stand on a following line.
        if (ends_word(c)) out += c;
        else start_value(c, out);
        break;
      case State::masking:
        // A comma doesn't end an unquoted value: a,b is hidden whole.
        if (core::is_space_or_tab(c) || is_line_end(c)) {
          state_ = State::text;
          out += c;
        } else if (is_quote(c)) {
          // A quote inside an unquoted value starts a run whose blanks belong to the value, as in
          // a"b c".
          quote_ = c;
          quote_ends_value_ = false;
          state_ = State::quoted;
        }
        break;
      case State::quoted:
        if (c == '\\') {
          state_ = State::escaped;
        } else if (c == quote_) {
          if (quote_ends_value_) {
            // In "-t=abc" the opening quote was already written with the flag, so its partner is
            // written too: "-t=***".
            out += c;
            state_ = State::text;
          } else {
            state_ = State::tail;
          }
        } else if (is_line_end(c)) {
          // A quote that is never closed hides text only to the end of its line, not the rest of
          // the log.
          state_ = State::text;
          out += c;
        }
        break;
      case State::escaped:
        if (is_line_end(c)) {
          state_ = State::text;
          out += c;
        } else {
          // The escaped character is dropped unseen, so \" doesn't end the run.
          state_ = State::quoted;
        }
        break;
      case State::tail:
        // Text glued to the closing quote is still part of the value and is dropped; a list's
        // closing bracket is kept.
        if (ends_tail(c)) {
          state_ = State::text;
          out += c;
        } else if (is_quote(c)) {
          quote_ = c;
          state_ = State::quoted;
        }
        break;
    }
  }
  return out;
}

}  // namespace diagnostics
