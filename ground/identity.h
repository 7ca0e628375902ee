#pragma once
// Who this program is. These values are shown in pages, stored in collection files and sent to
// the web service, so they change only with a release.

namespace quorlin {

inline constexpr const char* APP_DISPLAY_NAME = "Quorlin";
inline constexpr const char* APP_VERSION = "v1.8.2 Pro Alpha";
inline constexpr const char* LOCAL_CATALOGUE_VERSION = "1.0";
inline constexpr int CURRENT_SCHEMA_VERSION = 7;
inline constexpr const char* QUORLIN_LOCAL_HOST = "127.0.0.1";
inline constexpr int QUORLIN_LOCAL_PORT = 5052;
inline constexpr const char* QUORLIN_LOCAL_URL = "http://127.0.0.1:5052/";
inline constexpr const char* MACOS_SERVER_ARGUMENT = "--quorlin-server";

}  // namespace quorlin
