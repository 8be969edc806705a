#pragma once
// The application's configuration, compiled into the program.
#include <string_view>

namespace pelmar::shell {

inline constexpr std::string_view kProductName = "Pelmar Print";
inline constexpr std::string_view kVersion = "0.1.0";
// Names the application data folder.
inline constexpr std::string_view kIdentifier = "com.pelmar.print";
inline constexpr std::string_view kDescription = "Agente de impressão da Pelmar";
inline constexpr std::string_view kAuthors = "Pelmar";
inline constexpr std::string_view kPackageName = "tarvo-print-agent";

inline constexpr std::string_view kMainWindow = "main";
inline constexpr int kWindowWidth = 1080;
inline constexpr int kWindowHeight = 760;
inline constexpr int kWindowMinWidth = 640;
inline constexpr int kWindowMinHeight = 540;

// The page is served on this scheme; the bridge origins are the ones the
// policy's connect-src names (the bridge itself travels as script messages).
inline constexpr std::string_view kAppScheme = "pelmar";
inline constexpr std::string_view kAppStartUrl = "pelmar://localhost/index.html";
inline constexpr const char* kBridgeConnectSrc = "connect-src pelmar-bridge: http://pelmar-bridge.localhost";

// The default window icon: 32 x 32 RGBA.
inline constexpr int kIconSize = 32;

}  // namespace pelmar::shell
