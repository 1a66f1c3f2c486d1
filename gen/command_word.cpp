// The command-line word reader: the prepared tail, the character classes and
// the scan that fills the word table.
#include "gen/command_word.h"

#include <cstddef>
#include <string>
#include <vector>

namespace oblimaru {

namespace {

constexpr char kOptionMark = '\x1b';
constexpr int kLastWord = 20;

enum class CharClass { Quotation, Escape, Separator, OptionPrefix, Terminator, Ordinary };

// One character of the scan text: one byte, or a lead byte and its trail.
struct ScanChar {
  std::string_view bytes;
  CharClass cls;
  bool endMarker = false;
};

CharClass classOf(std::string_view c) {
  if (c.size() == 2) return CharClass::Ordinary;  // double-byte characters are always ordinary
  switch (c[0]) {
    case '"':
      return CharClass::Quotation;
    case '\'':
      return CharClass::Escape;
    case '\t':
    case ' ':
    case ',':
    case ';':
      return CharClass::Separator;
    case '/':
    case '-':
      return CharClass::OptionPrefix;
    case '<':
    case '>':
    case '|':
      return CharClass::Terminator;
    default:
      return CharClass::Ordinary;
  }
}

// The scan text as characters: the added space, the prepared tail and the end
// marker. A lead byte that is the last byte of the tail stays a character of
// its own: pairing it with the end marker would swallow the marker and put a
// NUL byte into the word.
std::vector<ScanChar> scanText(std::string_view prepared) {
  static constexpr std::string_view kSpace = " ";
  static constexpr std::string_view kEnd{"\0", 1};
  std::vector<ScanChar> chars;
  chars.reserve(prepared.size() + 2);
  chars.push_back({kSpace, CharClass::Separator});
  for (std::size_t i = 0; i < prepared.size();) {
    std::size_t width = (isLeadByte(prepared[i]) && i + 1 < prepared.size()) ? 2 : 1;
    std::string_view c = prepared.substr(i, width);
    chars.push_back({c, classOf(c)});
    i += width;
  }
  chars.push_back({kEnd, CharClass::Terminator, true});
  return chars;
}

// Fills words 1 to 20; the characters of later words are dropped.
class WordFiller {
 public:
  explicit WordFiller(WordTable& words) : words_(words) {}

  void append(const ScanChar& c) {
    // An open quotation or a trailing escape runs into the end marker; the
    // marker is not text the user typed, so it never becomes part of a word.
    if (c.endMarker || word_ > kLastWord) return;
    words_[static_cast<std::size_t>(word_)] += c.bytes;
  }
  void appendOptionMark() {
    if (word_ <= kLastWord) words_[static_cast<std::size_t>(word_)] += kOptionMark;
  }
  bool currentEmpty() const {
    return word_ > kLastWord || words_[static_cast<std::size_t>(word_)].empty();
  }
  void next() {
    if (word_ <= kLastWord) ++word_;
  }

 private:
  WordTable& words_;
  int word_ = 0;
};

// a to z upper-cased, except the second byte of a double-byte character.
Bytes upperCaseSingleByteLetters(std::string_view text) {
  Bytes out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (isLeadByte(out[i])) {
      ++i;  // the trail byte stays as it is, whatever its value
    } else if (out[i] >= 'a' && out[i] <= 'z') {
      out[i] = static_cast<char>(out[i] ^ 0x20);
    }
  }
  return out;
}

// Leading spaces removed, cut at the first CR or NUL, letters upper-cased.
Bytes prepareCommandTail(std::string_view tail) {
  std::size_t start = tail.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  tail.remove_prefix(start);
  tail = tail.substr(0, tail.find_first_of(std::string_view{"\r\0", 2}));
  return upperCaseSingleByteLetters(tail);
}

}  // namespace

WordTable splitCommandTail(std::string_view tail) {
  WordTable words;
  const Bytes prepared = prepareCommandTail(tail);
  const std::vector<ScanChar> chars = scanText(prepared);
  WordFiller filler(words);
  std::size_t p = 0;
  while (p < chars.size()) {
    const ScanChar& c = chars[p];
    switch (c.cls) {
      case CharClass::Quotation:
        // Everything up to the closing quotation mark joins the word in
        // progress; without one the quotation takes the rest of the text.
        for (++p; p < chars.size(); ++p) {
          if (chars[p].cls == CharClass::Quotation) {
            ++p;
            break;
          }
          filler.append(chars[p]);
        }
        break;
      case CharClass::Escape:
        ++p;
        if (p < chars.size()) filler.append(chars[p++]);
        break;
      case CharClass::Separator:
        while (p < chars.size() && chars[p].cls == CharClass::Separator) ++p;
        filler.next();
        break;
      case CharClass::OptionPrefix:
        if (!filler.currentEmpty()) filler.next();
        filler.appendOptionMark();
        ++p;
        break;
      case CharClass::Terminator:
        return words;
      case CharClass::Ordinary:
        filler.append(c);
        ++p;
        break;
    }
  }
  return words;
}

WordTable wordsFromArguments(std::span<const std::string_view> arguments) {
  WordTable words;
  for (std::size_t n = 1; n <= arguments.size() && n <= kLastWord; ++n) {
    std::string_view argument = arguments[n - 1];
    // A word 1 that begins with "-" is an option word (--help, -h,
    // --version...), never a file name: left empty, it shows the usage
    // screen and no file of that name is created.
    if (n == 1 && argument.starts_with('-')) continue;
    words[n] = (n == 1) ? Bytes(argument) : upperCaseSingleByteLetters(argument);
  }
  return words;
}

namespace {

WordTable& runWords() {
  static WordTable words;
  return words;
}

}  // namespace

void setRunWords(const WordTable& words) { runWords() = words; }

Bytes commandWord(int n) {
  if (n < 0 || n >= static_cast<int>(runWords().size())) return {};
  return runWords()[static_cast<std::size_t>(n)];
}

}  // namespace oblimaru
