// The hand-back from signal handlers. While the run owns the terminal,
// SIGTERM, SIGHUP and SIGINT give the terminal back and end the run by the
// same signal, so that the parent sees it; SIGTSTP gives it back and stops,
// and the console takes it again when the run is continued. The handlers
// only write prepared bytes and set terminal modes (both async-signal-safe).
#pragma once

#include <signal.h>
#include <termios.h>

#include <span>
#include <string_view>

namespace oblimaru {

// Owns the run's signal handlers and everything they read: the hand-back
// bytes, and the terminals with the modes to restore (the only copy of them:
// the console's own hand-back restores the same ones). The constructor
// ignores SIGPIPE for the rest of the process (ignoreWriteSignals) and, with
// a terminal, sets the handlers of kRunSignals, except for those inherited
// as ignored; without one there is no mode to restore and no screen to hand
// back, so the ending signals keep their default action. The destructor puts
// back the handlers it set. One object at a time: the handlers reach it
// through a pointer of this file's.
class HandBackSignals {
 public:
  static constexpr int kMaxTerminals = 2;
  static constexpr std::size_t kHandBackCapacity = 512;

  enum class Handlers { Terminal, Redirected };
  HandBackSignals(int outputFd, Handlers handlers);
  ~HandBackSignals();
  HandBackSignals(const HandBackSignals&) = delete;
  HandBackSignals& operator=(const HandBackSignals&) = delete;

  // The terminals whose modes the run changes; their modes now are the ones
  // a hand-back restores. With no argument, the same terminals read again
  // (the mode a command left becomes the one to restore).
  void saveModes(std::span<const int> terminals);
  void saveModes();
  [[nodiscard]] std::span<const int> terminals() const;
  [[nodiscard]] const termios& savedMode(int index) const;
  // Puts every saved mode back (TCSADRAIN: keys typed ahead stay).
  void restoreModes() const;

  // The bytes that give the terminal back as the screen now stands; longer
  // than kHandBackCapacity, the bytes that only reset the modes are kept.
  void prepare(std::string_view bytes);

  // Whether the run owns the terminal: only then do the handlers hand back.
  void setOwning(bool owning);
  [[nodiscard]] bool owning() const;

  // Continued (after a stop that handed the terminal back, or a SIGSTOP,
  // which cannot be caught): the console takes the terminal again if it is
  // then in its foreground. Each returns true once per event.
  [[nodiscard]] bool takeResume();
  [[nodiscard]] bool takeResize();
  [[nodiscard]] bool eventPending() const;

  // Blocks the handled signals while the main flow changes what the
  // handlers see, or while a key's escape sequence is awaited.
  class Block {
   public:
    Block();
    ~Block();
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    // The mask from before the block, for a wait that lets the signals in.
    const sigset_t& previous() const { return old_; }

   private:
    sigset_t old_;
  };
};

}  // namespace oblimaru
