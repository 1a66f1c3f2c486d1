// Where the console's text goes, chosen once per take-over: the mirror of the
// screen model on a terminal that answered the cursor query, the converted
// line-by-line stream on a terminal that cannot be mirrored, or the
// redirected byte stream when standard output is not a terminal. Each writes
// one print operation in one write.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "console/glyphs.h"
#include "console/redirected_writer.h"
#include "console/screen.h"
#include "console/vt_mirror.h"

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

// Standard output is not a terminal: the redirected bytes as they are.
class RedirectedSink final : public OutputSink {
 public:
  void print(std::string_view text, bool lineEnd) override;

 private:
  RedirectedWriter writer_;
};

// A terminal that is not mirrored (dumb, silent, in the background): the
// redirected stream converted, the CR of each line end left to the tty when
// it adds one itself.
class LineSink final : public OutputSink {
 public:
  explicit LineSink(GlyphSource& glyphs) : glyphs_(glyphs) {}
  void setNewlineReturns(bool returns) { newlineReturns_ = returns; }
  void print(std::string_view text, bool lineEnd) override;

 private:
  GlyphSource& glyphs_;
  RedirectedWriter writer_;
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
