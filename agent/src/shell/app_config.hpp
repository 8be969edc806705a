#pragma once
// The application's configuration, compiled into the program.
#include <string_view>

namespace pelmar::shell {

inline constexpr std::string_view PRODUCT_NAME = "Pelmar Print";
inline constexpr std::string_view VERSION = "0.1.0";
// Names the application data folder.
inline constexpr std::string_view IDENTIFIER = "com.pelmar.print";
inline constexpr std::string_view DESCRIPTION = "Agente de impressão da Pelmar";
inline constexpr std::string_view AUTHORS = "Pelmar";
inline constexpr std::string_view PACKAGE_NAME = "tarvo-print-agent";

inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr int WINDOW_WIDTH = 1080;
inline constexpr int WINDOW_HEIGHT = 760;
inline constexpr int WINDOW_MIN_WIDTH = 640;
inline constexpr int WINDOW_MIN_HEIGHT = 540;

// The page is served on this scheme; the bridge origins are the ones the
// policy's connect-src names (the bridge itself travels as script messages).
inline constexpr std::string_view APP_SCHEME = "pelmar";
inline constexpr std::string_view APP_START_URL = "pelmar://localhost/index.html";
inline constexpr const char* BRIDGE_CONNECT_SRC = "connect-src pelmar-bridge: http://pelmar-bridge.localhost";

// The default window icon: 32 x 32 RGBA.
inline constexpr int ICON_SIZE = 32;

}  // namespace pelmar::shell
