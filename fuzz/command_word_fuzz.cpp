// The command-line word readers on any bytes.
//
// splitCommandTail (the full reader of a command tail) is compared with a
// reference scan written here from the rules, independently of the reader's
// own structure: it walks the scan text by byte offsets instead of building a
// character list. Besides the two agreeing: words 1 to 20 only, word 0 empty,
// no NUL in a word, no byte in the words that the tail did not bring (only an
// option prefix turns into the one-byte option mark), and no lower-case
// single-byte letter left.
//
// wordsFromArguments (the POSIX source) gets the input cut at NUL bytes into
// an argument list: word n is argument n, word 1 unchanged, the others with a
// to z upper-cased by the double-byte rule, and nothing past the twentieth.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "gen/command_word.h"

namespace oblimaru::fuzz {
namespace {

constexpr int kLastWord = 20;
static_assert(std::tuple_size_v<WordTable> == kLastWord + 1, "words 0 to 20");

// a to z upper-cased outside the trail bytes of double-byte characters.
std::string upperCased(std::string_view text) {
  std::string out(text);
  bool trail = false;
  for (char& c : out) {
    if (trail) {
      trail = false;
    } else if (isLeadByte(c)) {
      trail = true;
    } else if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

WordTable referenceSplit(std::string_view tail) {
  std::size_t start = 0;
  while (start < tail.size() && tail[start] == ' ') ++start;
  std::size_t stop = start;
  while (stop < tail.size() && tail[stop] != '\r' && tail[stop] != '\0') ++stop;
  // The scan text less its end marker: the end is where `text` ends.
  const std::string text = " " + upperCased(tail.substr(start, stop - start));
  const std::size_t n = text.size();
  auto width = [&](std::size_t i) -> std::size_t {
    return isLeadByte(text[i]) && i + 1 < n ? 2 : 1;
  };
  auto single = [&](std::size_t i, std::string_view set) {
    return width(i) == 1 && set.find(text[i]) != std::string_view::npos;
  };

  WordTable words;
  int w = 0;
  auto append = [&](std::size_t i, std::size_t count) {
    if (w <= kLastWord) words[static_cast<std::size_t>(w)].append(text, i, count);
  };
  std::size_t i = 0;
  while (i < n) {
    if (single(i, "\"")) {
      for (++i;; i += width(i)) {
        if (i >= n) return words;  // open quotation: it took the rest
        if (single(i, "\"")) break;
        append(i, width(i));
      }
      ++i;
    } else if (single(i, "'")) {
      ++i;
      if (i >= n) return words;  // the escape met the end marker
      append(i, width(i));
      i += width(i);
    } else if (single(i, "\t ,;")) {
      while (i < n && single(i, "\t ,;")) ++i;
      if (w <= kLastWord) ++w;
    } else if (single(i, "/-")) {
      if (w <= kLastWord && !words[static_cast<std::size_t>(w)].empty()) ++w;
      if (w <= kLastWord) words[static_cast<std::size_t>(w)] += '\x1b';
      ++i;
    } else if (single(i, "<>|")) {
      return words;
    } else {
      append(i, width(i));
      i += width(i);
    }
  }
  return words;
}

// True when a single-byte a to z stands outside a double-byte character.
bool hasLowerCaseLetter(std::string_view word) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (isLeadByte(word[i])) {
      ++i;
    } else if (word[i] >= 'a' && word[i] <= 'z') {
      return true;
    }
  }
  return false;
}

void checkTail(std::string_view tail) {
  const WordTable words = splitCommandTail(tail);
  const WordTable reference = referenceSplit(tail);
  FUZZ_CHECK(words[0].empty(), "word 0 filled: \"" + escaped(words[0]) + "\"");
  std::size_t total = 0;
  for (std::size_t n = 0; n < words.size(); ++n) {
    const std::string at = " word " + std::to_string(n) + " of tail \"" + escaped(tail) + "\"";
    FUZZ_CHECK(words[n].find('\0') == std::string::npos, "NUL in" + at);
    FUZZ_CHECK(words[n] == reference[n],
               "\"" + escaped(words[n]) + "\", reference \"" + escaped(reference[n]) + "\":" + at);
    total += words[n].size();
  }
  FUZZ_CHECK(total <= tail.size(),
             "the words hold more bytes than the tail \"" + escaped(tail) + "\"");
  // A lower-case letter can stay only where a lead byte pairs differently in
  // a word than in the tail, and the tail is upper-cased as a whole first:
  // a word begins where the tail has a character boundary, so none may stay.
  for (std::size_t n = 1; n < words.size(); ++n) {
    FUZZ_CHECK(!hasLowerCaseLetter(words[n]), "lower-case letter in word " + std::to_string(n) +
                                                  " \"" + escaped(words[n]) + "\" of tail \"" +
                                                  escaped(tail) + "\"");
  }
}

void checkArguments(std::string_view data) {
  std::vector<std::string_view> arguments;
  for (std::size_t from = 0;;) {
    std::size_t to = data.find('\0', from);
    arguments.push_back(data.substr(from, to == std::string_view::npos ? to : to - from));
    if (to == std::string_view::npos) break;
    from = to + 1;
  }
  const WordTable words = wordsFromArguments(arguments);
  FUZZ_CHECK(words[0].empty(), "word 0 filled from arguments");
  for (std::size_t n = 1; n < words.size(); ++n) {
    std::string expected;
    if (n <= arguments.size()) {
      // A word 1 beginning with "-" is an option word: left empty.
      if (n != 1) {
        expected = upperCased(arguments[n - 1]);
      } else if (!arguments[0].starts_with('-')) {
        expected = std::string(arguments[0]);
      }
    }
    FUZZ_CHECK(words[n] == expected, "argument word " + std::to_string(n) + " \"" +
                                         escaped(words[n]) + "\", expected \"" + escaped(expected) +
                                         "\"");
  }
}

}  // namespace
}  // namespace oblimaru::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  oblimaru::fuzz::checkTail(input);
  oblimaru::fuzz::checkArguments(input);
  return 0;
}
