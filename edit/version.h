// The version oblimaru-edit reports; the one place it is written.
#pragma once

#include <string_view>

namespace oblimaru {

inline constexpr std::string_view kEditVersion = "0.1.0";

}  // namespace oblimaru
