// The editor's decoding and encoding on any bytes.
//
// As a file: a decoding that is accepted encodes back to the same bytes, and
// the text with one line replaced encodes to the file with only that line's
// bytes changed; a refusal names a place before which everything is accepted
// and at which the file cut two bytes later is refused again. As the text an
// editor saved: an encoding that is accepted decodes, and encodes again to
// the same bytes. As a mistaken form: its proper form is CR LF throughout.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "edit/codec.h"
#include "edit/repair.h"
#include "fuzz/fuzz_check.h"
#include "tests/support/offset_of.h"

namespace oblimaru::fuzz {

using namespace edit;
namespace {

Cp932Codec& utf8() {
  static Cp932Codec charset("UTF-8");
  return charset;
}

std::string_view gData;
std::string in() { return " in \"" + escaped(gData) + "\""; }

void checkAsFile(EditCodec& codec, std::string_view data) {
  auto decoding = codec.decode(data);
  if (const auto* refusal = std::get_if<Refusal>(&decoding)) {
    const std::size_t offset = test::offsetOf(data, refusal->at);
    FUZZ_CHECK(offset < data.size(), "refused beyond the end at " + toString(refusal->at) + in());
    FUZZ_CHECK(std::holds_alternative<DecodedFile>(codec.decode(data.substr(0, offset))),
               "refused at " + toString(refusal->at) + " but a place before fails" + in());
    auto cut = codec.decode(data.substr(0, offset + 2));
    const auto* again = std::get_if<Refusal>(&cut);
    FUZZ_CHECK(again != nullptr && again->at == refusal->at,
               "refused at " + toString(refusal->at) + " (" + refusal->reason +
                   ") but not there when cut after it" + in());
    return;
  }
  const DecodedFile& decoded = std::get<DecodedFile>(decoding);
  auto back = codec.encode(decoded.text, decoded.shape);
  FUZZ_CHECK(std::holds_alternative<Bytes>(back) && std::get<Bytes>(back) == data,
             "the decoded text does not encode back" + in());
  // Replace the line the first byte picks with one that holds a double-byte
  // character and compare with the file spliced by hand.
  const std::size_t lineCount =
      static_cast<std::size_t>(std::count(decoded.text.begin(), decoded.text.end(), '\n')) + 1;
  const std::size_t n = data.empty() ? 0 : static_cast<unsigned char>(data[0]) % lineCount;
  std::size_t start = 0, fileStart = 0;
  for (std::size_t k = 0; k < n; ++k) {
    start = decoded.text.find('\n', start) + 1;
    fileStart = data.find("\r\n", fileStart) + 2;
  }
  std::size_t end = decoded.text.find('\n', start);
  if (end == std::string::npos) end = decoded.text.size();
  std::size_t fileEnd = data.find("\r\n", fileStart);
  if (fileEnd == std::string_view::npos) fileEnd = data.size() - (decoded.shape.ctrlZAtEnd ? 1 : 0);
  const std::string edited =
      decoded.text.substr(0, start) + "*,\xE6\x9C\x88" + decoded.text.substr(end);
  auto encoded = codec.encode(edited, decoded.shape);
  const std::string expected =
      std::string(data.substr(0, fileStart)) + "*,\x8C\x8E" + std::string(data.substr(fileEnd));
  FUZZ_CHECK(std::holds_alternative<Bytes>(encoded) && std::get<Bytes>(encoded) == expected,
             "an edit of line " + std::to_string(n + 1) + " changed other bytes" + in());
}

void checkAsText(EditCodec& codec, std::string_view data) {
  for (const FileShape shape : {FileShape{}, FileShape{false, true}}) {
    auto encoding = codec.encode(data, shape);
    const auto* bytes = std::get_if<Bytes>(&encoding);
    if (bytes == nullptr) continue;
    auto decoding = codec.decode(*bytes);
    const auto* decoded = std::get_if<DecodedFile>(&decoding);
    FUZZ_CHECK(decoded != nullptr, "an encoded text is refused at " +
                                       toString(std::get<Refusal>(decoding).at) + ": " +
                                       std::get<Refusal>(decoding).reason + in());
    auto again = codec.encode(decoded->text, decoded->shape);
    FUZZ_CHECK(std::holds_alternative<Bytes>(again) && std::get<Bytes>(again) == *bytes,
               "an encoded text changes when decoded and encoded again" + in());
  }
}

void checkAsMistake(std::string_view data) {
  const auto form = mistakenForm(data);
  if (!form) return;
  auto proper = properForm(data, *form, utf8());
  const auto* bytes = std::get_if<Bytes>(&proper);
  if (bytes == nullptr) return;
  for (std::size_t i = 0; i < bytes->size(); ++i) {
    const char c = (*bytes)[i];
    const bool badLineEnd = (c == '\n' && (i == 0 || (*bytes)[i - 1] != '\r')) ||
                            (c == '\r' && (i + 1 >= bytes->size() || (*bytes)[i + 1] != '\n'));
    FUZZ_CHECK(!badLineEnd, "the proper form of " + describe(*form) + " has a line end other " +
                                "than CR LF at " + std::to_string(i) + in());
  }
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  FUZZ_CHECK(!bytes->starts_with(kMark) || data.substr(kMark.size()).starts_with(kMark),
             "the proper form keeps the mark" + in());
}

}  // namespace
}  // namespace oblimaru::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace oblimaru;
  using namespace oblimaru::edit;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::gData = input;
  EditCodec codec(fuzz::utf8());
  fuzz::checkAsFile(codec, input);
  fuzz::checkAsText(codec, input);
  fuzz::checkAsMistake(input);
  return 0;
}
