#include "host/translate/target_path.h"

#include "host/translate/form_urlencoded.h"

namespace host {

bool DecodeTargetPath(std::string_view target, std::string& path, std::string& query) {
  const std::size_t mark = target.find('?');
  const std::string_view raw = target.substr(0, mark);
  query = mark == std::string_view::npos ? "" : std::string(target.substr(mark + 1));
  path.clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\0') return false;
    if (raw[i] != '%') {
      path += raw[i];
      continue;
    }
    const int high = i + 1 < raw.size() ? HexDigitValue(raw[i + 1]) : -1;
    const int low = i + 2 < raw.size() ? HexDigitValue(raw[i + 2]) : -1;
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
    path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

}  // namespace host
