// The system's error numbers: the vocabulary shared by the raise sites, the
// message table, the errno and GetLastError tables and the tests.
#pragma once

namespace oblimaru {

// Each number is the one the fatal report shows as "(ERR=n)".
inline constexpr int kErrIllegalArgument = 5;    // 引数が許される範囲ではありません
inline constexpr int kErrOutOfMemory = 7;        // メモリが足りません
inline constexpr int kErrOutOfStringSpace = 14;  // 文字領域が足りません
inline constexpr int kErrDeviceFault = 25;       // デバイスが異常です
inline constexpr int kErrFileNotFound = 53;      // ファイルが見つかりません
inline constexpr int kErrIoDevice = 57;          // I/O デバイス に異常があります
inline constexpr int kErrDiskFull = 61;  // ディスクに書き込むスペースがありません
inline constexpr int kErrEndOfFile = 62;          // ファイルの終わりに達しました
inline constexpr int kErrBadFileName = 64;        // ファイル名が不適切です
inline constexpr int kErrTooManyFiles = 67;       // ファイルが多すぎます
inline constexpr int kErrDeviceUnavailable = 68;  // デバイスが準備されていません
inline constexpr int kErrWriteProtected = 70;  // ファイル･ディスクが書き込み禁止です
inline constexpr int kErrDiskNotReady = 71;  // ディスクが準備されていません
inline constexpr int kErrDiskMedia = 72;     // ディスクが異常です
inline constexpr int kErrPathAccess = 75;    // パス名が不適切です
inline constexpr int kErrPathNotFound = 76;  // パス名が見つかりません

}  // namespace oblimaru
