// Shows the screen model on a VT-compatible terminal: each change is turned
// into positioned output as it happens, and the terminal's scroll region does
// the scrolling. Portable: it only builds bytes; the platform writes them.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "console/glyphs.h"
#include "console/screen.h"

namespace oblimaru {

// The terminal's reply to the cursor query "ESC[6n": "ESC[row;colR", 1-based.
inline constexpr std::string_view kCursorQuery = "\x1b[6n";

// Sent at take-over and retake before the cursor query: cursor hidden,
// autowrap off (the model alone decides where lines break).
inline constexpr std::string_view kTakeOverStart = "\x1b[?25l\x1b[?7l";

// Undoes kTakeOverStart when the terminal never answered and the run goes on
// line by line.
inline constexpr std::string_view kLineModeStart = "\x1b[?7h\x1b[?25h";

// The SGR of an attribute byte, rebuilt whole: white and not reversed or
// blinking is the terminal's default ("ESC[0m"); the other colours 30 to 37,
// reverse 7, blink 5; never a background.
std::string sgrOfAttribute(std::uint8_t attribute);

class VtMirror : public ScreenObserver {
 public:
  // The mirror reads the screen's cells when they change; both must outlive it.
  VtMirror(const Screen& screen, GlyphSource& glyphs) : screen_(screen), glyphs_(glyphs) {}

  // Columns of the terminal: no cell beyond them is ever sent.
  void setWidth(int columns) { width_ = columns > 0 ? columns : kScreenColumns; }
  // The terminal turns LF into CR LF (output post-processing with ONLCR), so
  // a bare LF reaches column 1 of the next row.
  void setNewlineReturns(bool returns) { newlineReturns_ = returns; }

  // After the cursor reply: the scroll region is set and the cursor put back
  // at the screen's cursor, the terminal's colours and the cells the run has
  // written count as unknown. With scrollFirst the whole screen first goes
  // up one row (a LF on the last row with the full region).
  std::string start(bool scrollFirst);

  // The bytes made since the last call: one write per print operation.
  std::string takeOutput() { return std::exchange(out_, {}); }
  void appendBeep() { out_ += '\a'; }

  // The bytes that give the terminal back as the screen now stands: the
  // full scroll region, autowrap on,
  // the cursor at the screen's cursor (a pending break recreated by writing
  // column 80 again with autowrap on), default colours, the cursor shown.
  std::string handBackBytes();

  // ScreenObserver
  void cellsChanged(int row, int first, int last) override;
  void scrolled() override;
  void cleared() override;
  void beeped() override { appendBeep(); }

 private:
  void moveTo(int row, int column);
  void setAttribute(std::uint8_t attribute);
  void defaultBackground();
  void advance(int columns);
  void sendSingle(int row, int column, const Cell& cell);
  void sendDouble(int row, int column, const Cell& cell);
  std::string singleText(const Cell& cell);

  const Screen& screen_;
  GlyphSource& glyphs_;
  std::string out_;
  int width_ = kScreenColumns;
  bool newlineReturns_ = false;
  // Where the terminal's cursor is, 0 when not known, and its attribute, -1
  // when not known.
  int termRow_ = 0;
  int termColumn_ = 0;
  int termAttribute_ = -1;
};

// The redirected-style byte stream converted for a terminal that could not be
// mirrored (it never answered the cursor query): bell, tab, CR and LF pass,
// other control bytes show as glyphs, double-byte characters and katakana are
// converted, bytes without a character show as "?".
std::string convertLineOutput(std::string_view bytes, GlyphSource& glyphs);

}  // namespace oblimaru
