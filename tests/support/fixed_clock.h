// A clock for unit tests: it gives the readings it was given, one a call, and
// the last one from then on.
#pragma once

#include <deque>
#include <initializer_list>

#include "calendar/calendar.h"

namespace oblimaru::test {

class FixedClock : public Clock {
 public:
  FixedClock(std::initializer_list<ClockReading> readings) : readings_(readings) {}

  ClockReading now() override {
    ++calls;
    const ClockReading reading = readings_.front();
    if (readings_.size() > 1) readings_.pop_front();
    return reading;
  }

  int calls = 0;  // how often the time was read

 private:
  std::deque<ClockReading> readings_;
};

}  // namespace oblimaru::test
