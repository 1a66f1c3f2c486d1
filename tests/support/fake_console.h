// A Console for unit tests: records what the run prints and plays back keys.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "console/console.h"

namespace oblimaru::test {

class RecordingConsole : public Console {
 public:
  // Every operation in order, as readable lines: "color 4", "text <bytes>",
  // "line <bytes>", "beep", "handBack", "retake", "takeOver", "discard".
  std::vector<std::string> calls;
  std::deque<Bytes> keys;  // what pollKey returns, in order; empty: no key
  bool inputEnds = false;  // pollKey with no keys left throws InputEnded
  bool outRedirected = false;
  bool inRedirected = false;

  void takeOver() override { calls.push_back("takeOver"); }
  void handBack() override { calls.push_back("handBack"); }
  void retake() override { calls.push_back("retake"); }
  void applyForegroundColor(int code) override { calls.push_back("color " + std::to_string(code)); }
  void printText(std::string_view text) override { calls.push_back("text " + std::string(text)); }
  void printLine(std::string_view text) override { calls.push_back("line " + std::string(text)); }
  Bytes pollKey() override {
    if (keys.empty()) {
      if (inputEnds) throw InputEnded{};
      return {};
    }
    Bytes k = keys.front();
    keys.pop_front();
    return k;
  }
  Bytes waitKey() override {
    if (keys.empty()) throw InputEnded{};  // a test never waits forever
    return pollKey();
  }
  void discardTypeAhead() override { calls.push_back("discard"); }
  void beep() override { calls.push_back("beep"); }
  bool outputRedirected() const override { return outRedirected; }
  bool inputRedirected() const override { return inRedirected; }
};

}  // namespace oblimaru::test
