#include "ground/flash.h"

#include "base/text.h"

namespace quorlin::flash {

std::string location(std::string_view path, std::string_view flag, const Values& values) {
    std::string result(path);
    result += result.find('?') == std::string::npos ? '?' : '&';
    result += "flash=" + base::url_encode(flag);
    for (const auto& [key, value] : values)
        result += "&flash_" + key + "=" + base::url_encode(value);
    return result;
}

}  // namespace quorlin::flash
