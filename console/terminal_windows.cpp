// The console on Windows. Standard output that is a console shows the screen
// model through cell writes (WriteConsoleOutputW) and scrolling
// (ScrollConsoleScreenBufferW), never through WriteConsole, which would move
// a cursor of its own; anything else gets the redirected byte stream through
// WriteFile. Keys come from ReadConsoleInputW, Ctrl-C through the control
// handler as the key 03h.
#include "console/terminal_windows.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/glyphs.h"
#include "console/key_decoder.h"
#include "console/redirected_writer.h"
#include "console/screen.h"
#include "text/cp932.h"
#include "text/utf16_windows.h"

namespace oblimaru {

namespace {

constexpr WORD kBlankAttribute = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;

// Ctrl-C reaches the program only through the control handler, whatever the
// input mode says; it becomes the key 03h. Installed while the run owns the
// console and kept while a command runs, so Ctrl-C ends the command, not the run.
std::atomic<bool> ctrlCPending{false};

BOOL WINAPI controlHandler(DWORD type) {
  if (type != CTRL_C_EVENT) return FALSE;
  ctrlCPending = true;
  return TRUE;
}

// Wine keeps one cell per character and draws a pair of LEADING/TRAILING
// cells twice; there the right half is a zero-width space, which gives the
// exact columns.
bool runningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr &&
         reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")) != nullptr;
}

// The console's character set is UTF-16, which has every code page 932
// character; widths come from the model, not from the character set.
class Utf16Charset final : public TerminalCharset {
 public:
  Kind kind() override { return Kind::Unicode; }
  std::optional<std::string> fromCp932(std::string_view character) override {
    return codec_.toUtf8(character);
  }
  std::optional<Bytes> toCp932(std::string_view character) override {
    return codec_.fromUtf8(character);
  }
  int columns(std::string_view) override { return 2; }

 private:
  Cp932Codec codec_;
};

wchar_t utf16Of(const std::string& utf8) {
  wchar_t out[4] = {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out, 4);
  return n >= 1 ? out[0] : L'?';
}

// The key code after 00h of a key that is no character: the IBM PC's
// extended codes, which are the keys' scan codes except for F11 and F12.
std::optional<char> extendedCode(const KEY_EVENT_RECORD& key) {
  switch (key.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
      return std::nullopt;  // a modifier alone is no key
    case VK_F11:
      return keycode::kF11;
    case VK_F12:
      return keycode::kF12;
    default:
      return static_cast<char>(key.wVirtualScanCode & 0xFF);
  }
}

class WindowsConsole final : public Console, private ScreenObserver {
 public:
  WindowsConsole() : glyphs_(charset_) {}
  ~WindowsConsole() override {
    handBack();
    if (handlerInstalled_) SetConsoleCtrlHandler(controlHandler, FALSE);
  }

  void takeOver() override {
    out_ = GetStdHandle(STD_OUTPUT_HANDLE);
    in_ = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails on a file, a pipe and NUL: that is redirection.
    outputIsConsole_ = GetConsoleMode(out_, &mode) != 0;
    inputIsConsole_ = GetConsoleMode(in_, &mode) != 0;
    wine_ = runningUnderWine();
    if (outputIsConsole_) own();
  }

  void handBack() override {
    if (!owning_) return;
    owning_ = false;
    // The cursor at the model's cursor; a pending wrap as the start of the
    // next row, where the next character would go.
    CursorPosition c = screen_->cursor();
    if (c.column > kScreenColumns) c = {std::min(c.row + 1, screen_->rows()), 1};
    COORD at{static_cast<SHORT>(left_ + c.column - 1), static_cast<SHORT>(top_ + c.row - 1)};
    SetConsoleCursorPosition(out_, at);
    SetConsoleCursorInfo(out_, &savedCursor_);
    if (inputModeSet_) {
      SetConsoleMode(in_, savedInputMode_);
      inputModeSet_ = false;
    }
  }

  void retake() override {
    if (outputIsConsole_) own();
  }

  void printText(std::string_view text) override { print(text, false); }
  void printLine(std::string_view text) override { print(text, true); }

  Bytes pollKey() override {
    if (!inputIsConsole_) return readRedirectedKey();
    takeInput();
    if (ctrlCPending.exchange(false)) return "\x03";
    while (WaitForSingleObject(in_, 0) == WAIT_OBJECT_0) {
      INPUT_RECORD record{};
      DWORD n = 0;
      if (!ReadConsoleInputW(in_, &record, 1, &n) || n == 0) throw InputEnded{};
      if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
      const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
      if (key.uChar.UnicodeChar != 0) {
        const wchar_t c = key.uChar.UnicodeChar;
        if (c == 0x03) return "\x03";
        return wideToCp932(std::wstring_view(&c, 1));
      }
      if (auto code = extendedCode(key)) return Bytes{'\0', *code};
    }
    return {};
  }

  Bytes waitKey() override {
    for (;;) {
      Bytes key = pollKey();
      if (!key.empty()) return key;
      // The handler's Ctrl-C sets no handle: look again after a short wait.
      WaitForSingleObject(in_, 20);
    }
  }

  void discardTypeAhead() override {
    if (inputIsConsole_) FlushConsoleInputBuffer(in_);
    ctrlCPending = false;
  }

  void beep() override {
    if (owning_) {
      beeped();
    } else {
      writeOut("\a");
    }
  }

  bool outputRedirected() const override { return !outputIsConsole_; }
  bool inputRedirected() const override { return !inputIsConsole_; }

 protected:
  void applyForegroundColor(int code) override {
    colour_ = code;
    if (screen_) (void)screen_->setColour(code);
  }

 private:
  void installHandler() {
    if (!handlerInstalled_) handlerInstalled_ = SetConsoleCtrlHandler(controlHandler, TRUE) != 0;
  }

  // Input mode 0 (no line editing, no echo) once the run needs a key.
  void takeInput() {
    installHandler();
    if (inputModeSet_) return;
    if (GetConsoleMode(in_, &savedInputMode_) && SetConsoleMode(in_, 0)) inputModeSet_ = true;
  }

  // Take-over and retake: the size, the cursor and the modes read anew, the
  // cells all unknown, the cursor hidden.
  void own() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(out_, &info)) {
      outputIsConsole_ = false;  // shown as redirected from here on
      return;
    }
    installHandler();
    top_ = info.srWindow.Top;
    left_ = info.srWindow.Left;
    width_ = info.srWindow.Right - info.srWindow.Left + 1;
    const int rows = std::max(2, info.srWindow.Bottom - info.srWindow.Top + 1);
    int row = std::clamp(info.dwCursorPosition.Y - top_ + 1, 1, rows);
    const int column = std::clamp(info.dwCursorPosition.X - left_ + 1, 1, kScreenColumns);
    if (!screen_ || screen_->rows() != rows) {
      screen_ = std::make_unique<Screen>(rows);
      screen_->setObserver(this);
      (void)screen_->setColour(colour_);
    }
    // A cursor on the last row: the whole window moves up one row, so what
    // the run writes stays inside the scroll area and in sight.
    if (row == rows) {
      scrollRows(1, rows);
      row = rows - 1;
    }
    screen_->forget({row, column});
    GetConsoleCursorInfo(out_, &savedCursor_);
    CONSOLE_CURSOR_INFO hidden = savedCursor_;
    hidden.bVisible = FALSE;
    SetConsoleCursorInfo(out_, &hidden);
    // Input from this same console is taken with the screen, as a terminal's
    // is: keys typed from here on are the run's. The mode a command left is
    // the one the next hand-back restores.
    if (inputIsConsole_) takeInput();
    owning_ = true;
  }

  void print(std::string_view text, bool lineEnd) {
    if (owning_) {
      screen_->print(text, lineEnd);
      return;
    }
    std::string out;
    redirected_.print(text, lineEnd, out);
    writeOut(out);
  }

  void writeOut(std::string_view bytes) {
    // A closed pipe or a full disk: printing does not fail.
    while (!bytes.empty()) {
      DWORD written = 0;
      if (!WriteFile(out_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
          written == 0) {
        return;
      }
      bytes.remove_prefix(written);
    }
  }

  // Moves window rows first + 1 to last up one row (1-based, last included)
  // and blanks row last.
  void scrollRows(int first, int last) {
    if (last <= first) return;
    SMALL_RECT area{static_cast<SHORT>(left_), static_cast<SHORT>(top_ + first),
                    static_cast<SHORT>(left_ + width_ - 1), static_cast<SHORT>(top_ + last - 1)};
    SMALL_RECT clip{static_cast<SHORT>(left_), static_cast<SHORT>(top_ + first - 1),
                    static_cast<SHORT>(left_ + width_ - 1), static_cast<SHORT>(top_ + last - 1)};
    CHAR_INFO fill{};
    fill.Char.UnicodeChar = L' ';
    fill.Attributes = kBlankAttribute;
    ScrollConsoleScreenBufferW(
        out_, &area, &clip, COORD{static_cast<SHORT>(left_), static_cast<SHORT>(top_ + first - 1)},
        &fill);
  }

  void cellsChanged(int row, int first, int last) override {
    // A console narrower than 80 columns: clipped, never wrapped.
    last = std::min(last, width_);
    if (last < first) return;
    std::vector<CHAR_INFO> cells(static_cast<std::size_t>(last - first + 1));
    for (int column = first; column <= last; ++column) {
      const Cell& cell = screen_->cell(row, column);
      CHAR_INFO& out = cells[static_cast<std::size_t>(column - first)];
      out.Attributes = consoleAttributeOf(cell.attribute);
      switch (cell.kind) {
        case CellKind::Unknown:
        case CellKind::Single:
          out.Char.UnicodeChar = singleGlyph(static_cast<unsigned char>(cell.code));
          break;
        case CellKind::Left:
          out.Char.UnicodeChar = utf16Of(glyphs_.doubleByte(cell.code).text);
          if (!wine_) out.Attributes |= COMMON_LVB_LEADING_BYTE;
          break;
        case CellKind::Right:
          if (wine_) {
            out.Char.UnicodeChar = 0x200B;
          } else {
            out.Char.UnicodeChar = utf16Of(glyphs_.doubleByte(cell.code).text);
            out.Attributes |= COMMON_LVB_TRAILING_BYTE;
          }
          break;
      }
    }
    SMALL_RECT area{static_cast<SHORT>(left_ + first - 1), static_cast<SHORT>(top_ + row - 1),
                    static_cast<SHORT>(left_ + last - 1), static_cast<SHORT>(top_ + row - 1)};
    WriteConsoleOutputW(out_, cells.data(), COORD{static_cast<SHORT>(cells.size()), 1}, COORD{0, 0},
                        &area);
  }

  wchar_t singleGlyph(unsigned char code) {
    if (code >= 0x20 && code < 0x7F) return static_cast<wchar_t>(code);
    return utf16Of(glyphs_.singleByte(code).text);
  }

  void scrolled() override { scrollRows(1, screen_->rows() - 1); }

  void cleared() override {
    for (int row = 1; row < screen_->rows(); ++row) {
      DWORD done = 0;
      COORD at{static_cast<SHORT>(left_), static_cast<SHORT>(top_ + row - 1)};
      FillConsoleOutputCharacterW(out_, L' ', static_cast<DWORD>(width_), at, &done);
      FillConsoleOutputAttribute(out_, kBlankAttribute, static_cast<DWORD>(width_), at, &done);
    }
  }

  // A BEL written to the console is not sounded: the beep is Beep's.
  void beeped() override { Beep(2000, 100); }

  Bytes readRedirectedKey() {
    char b = 0;
    DWORD n = 0;
    // Redirected input is read as a file is: each byte waited for.
    if (!ReadFile(in_, &b, 1, &n, nullptr) || n == 0) throw InputEnded{};
    Bytes key(1, b);
    char trail = 0;
    if (isLeadByte(b) && ReadFile(in_, &trail, 1, &n, nullptr) && n == 1) key += trail;
    return key;
  }

  HANDLE out_ = INVALID_HANDLE_VALUE;
  HANDLE in_ = INVALID_HANDLE_VALUE;
  bool outputIsConsole_ = false;
  bool inputIsConsole_ = false;
  bool owning_ = false;
  bool wine_ = false;
  bool handlerInstalled_ = false;
  bool inputModeSet_ = false;
  DWORD savedInputMode_ = 0;
  CONSOLE_CURSOR_INFO savedCursor_{25, TRUE};
  int top_ = 0;
  int left_ = 0;
  int width_ = kScreenColumns;
  int colour_ = 7;
  std::unique_ptr<Screen> screen_;
  RedirectedWriter redirected_;
  Utf16Charset charset_;
  CharsetGlyphs glyphs_;
};

}  // namespace

std::uint16_t consoleAttributeOf(std::uint8_t attribute) {
  // The screen's colour bits are green (80h), red (40h) and blue (20h);
  // reverse is 04h.
  const auto colour = static_cast<std::uint16_t>(((attribute & 0x20) ? FOREGROUND_BLUE : 0) |
                                                 ((attribute & 0x40) ? FOREGROUND_RED : 0) |
                                                 ((attribute & 0x80) ? FOREGROUND_GREEN : 0));
  if (attribute & 0x04) return static_cast<std::uint16_t>(colour << 4);
  return colour;
}

std::unique_ptr<Console> makePlatformConsole() { return std::make_unique<WindowsConsole>(); }

}  // namespace oblimaru
