// Where the console's text goes, chosen once per take-over: the mirror of the
// screen model on a terminal that answered the cursor query, the converted
// line-by-line stream on a terminal that cannot be mirrored, or the
// redirected byte stream when standard output is not a terminal. Each writes
// one print operation in one write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "console/glyphs.h"
#include "console/redirected_writer.h"
#include "console/screen.h"
#include "console/vt_mirror.h"
#include "text/locale_charset_posix.h"

namespace oblimaru {

class TerminalOwnership;

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void print(std::string_view text, bool lineEnd) = 0;
  // The bytes that give the terminal back as the output now stands: only
  // the mirror has any.
  virtual std::string handBackBytes() { return {}; }
};

// A sink that needs no model: each print's bytes depend on the text alone,
// so they can also be gathered and written later (the run's first line,
// written whole before the take-over).
class StreamSink : public OutputSink {
 public:
  // The bytes of one print operation.
  virtual std::string render(std::string_view text, bool lineEnd) = 0;
  // Whether the text can go out before the terminal is taken over.
  virtual bool takesBeforeTakeOver(std::string_view) const { return true; }
  // The bytes that end what was rendered before the take-over.
  virtual std::string_view endBeforeTakeOver() const { return {}; }
  void print(std::string_view text, bool lineEnd) final;
};

// Standard output is not a terminal: the redirected stream (CR LF line
// ends, the 80-column rule) in the locale's character set, as the commands'
// own output is, so that a log or the journal holds one set: converted as on
// a terminal that is not mirrored ("?" and "〓" for what cannot be, control
// bytes other than BEL, TAB, CR and LF as their glyphs). Under a Shift-JIS
// locale, and under LC_ALL=C, the bytes as they are.
class RedirectedSink final : public StreamSink {
 public:
  RedirectedSink(GlyphSource& glyphs, LocaleCharset& charset)
      : glyphs_(glyphs), charset_(charset) {}
  std::string render(std::string_view text, bool lineEnd) override;

 private:
  GlyphSource& glyphs_;
  LocaleCharset& charset_;
  RedirectedWriter writer_;
};

// A terminal that is not mirrored (dumb, silent, in the background): the
// redirected stream converted, the CR of each line end left to the tty when
// it adds one itself.
class LineSink final : public StreamSink {
 public:
  explicit LineSink(GlyphSource& glyphs) : glyphs_(glyphs) {}
  void setNewlineReturns(bool returns) { newlineReturns_ = returns; }
  std::string render(std::string_view text, bool lineEnd) override;

 private:
  GlyphSource& glyphs_;
  RedirectedWriter writer_;
  bool newlineReturns_ = false;
};

// Text on a terminal the mirror will show, before it is taken over (the
// banner): in the colours as the mirror sends them, cut at the terminal's
// width as the mirror cuts it, each line end that of the line-by-line
// output; no cursor movement, so it needs no model and no cursor query.
// It takes printable ASCII within the screen's 80 columns only: anything
// else needs the model, and the terminal is taken over first.
class ColourLineSink final : public StreamSink {
 public:
  void setColour(int code);
  void setWidth(int columns) { width_ = columns; }
  void setNewlineReturns(bool returns) { newlineReturns_ = returns; }
  std::string render(std::string_view text, bool lineEnd) override;
  bool takesBeforeTakeOver(std::string_view text) const override;
  // The terminal's default colours again, if a colour was sent.
  std::string_view endBeforeTakeOver() const override;

 private:
  std::uint8_t attribute_ = kWhiteAttribute;
  int sentAttribute_ = -1;  // the attribute the terminal has; -1: none sent
  int column_ = 1;
  int width_ = kScreenColumns;
  bool newlineReturns_ = false;
};

// The screen model mirrored with VT sequences. The model is made at the
// first mirror (a run line by line or redirected never needs it), and again
// when the terminal's rows have changed at a take-over.
class MirrorSink final : public OutputSink {
 public:
  MirrorSink(GlyphSource& glyphs, TerminalOwnership& ownership)
      : glyphs_(glyphs), ownership_(ownership) {}

  // The colour of the text that follows, kept for a model made later.
  void setColour(int code);
  // The terminal's columns (no cell beyond them is sent) and whether it
  // turns LF into CR LF; kept for a mirror made later.
  void setWidth(int columns);
  void setNewlineReturns(bool returns);
  // A model of rows rows: the one there is, or a new one with every cell unknown.
  void useRows(int rows);
  int rows() const { return screen_->rows(); }
  // The cursor answered at a take-over: the model's cells are unknown from
  // here, its cursor is there, and the mirror shows the model from now on.
  // Returns the bytes that set the terminal up; with scrollFirst the whole
  // screen first goes up one row.
  std::string start(CursorPosition cursor, bool scrollFirst);
  // The model is no longer shown (the output goes line by line).
  void detach();

  void print(std::string_view text, bool lineEnd) override;
  std::string handBackBytes() override { return mirror_->handBackBytes(); }

 private:
  GlyphSource& glyphs_;
  TerminalOwnership& ownership_;
  int colour_ = 7;
  int width_ = kScreenColumns;
  bool newlineReturns_ = false;
  std::unique_ptr<Screen> screen_;
  std::unique_ptr<VtMirror> mirror_;
};

}  // namespace oblimaru
