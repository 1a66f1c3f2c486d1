// The version oblimaru-check reports; the one place it is written.
#pragma once

#include <string_view>

namespace oblimaru::check {

inline constexpr std::string_view kCheckVersion = "0.1.0";

}  // namespace oblimaru::check
