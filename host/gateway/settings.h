// The settings of the three front ends, in one table: each once, with its
// flag, the variable webcraft-cgi reads it from, its help and the front ends
// that take it. The flags, the help texts and the adapter's environment all
// come from it, so a grant or a limit cannot be missing where it applies.
#ifndef WEBCRAFT_HOST_GATEWAY_SETTINGS_H_
#define WEBCRAFT_HOST_GATEWAY_SETTINGS_H_

#include <functional>
#include <string>
#include <vector>

#include "host/gateway/gateway_config.h"
#include "host/translate/cgi_variables.h"

namespace host {

/// The front ends that take a setting, as a set of bits.
inline constexpr unsigned kServeOnly = 1u << static_cast<unsigned>(FrontEnd::kServe);
inline constexpr unsigned kFcgiOnly = 1u << static_cast<unsigned>(FrontEnd::kFcgi);
inline constexpr unsigned kCgiOnly = 1u << static_cast<unsigned>(FrontEnd::kCgi);
inline constexpr unsigned kServers = kServeOnly | kFcgiOnly;
inline constexpr unsigned kAllFrontEnds = kServers | kCgiOnly;

struct Setting {
  enum class Kind {
    kValue,   ///< --flag VALUE; the variable holds the value
    kSwitch,  ///< --flag alone; the variable turns it on with "Yes"
    kList,    ///< --flag VALUE, repeatable; the variable holds values split at ':'
  };
  using Apply = std::function<std::string(const std::string& value, ServerConfig& config)>;

  const char* flag;      ///< nullptr: the adapter's variable alone
  const char* variable;  ///< nullptr: no variable for webcraft-cgi
  const char* value;     ///< the value's name in the help, "" for a switch
  Kind kind;
  unsigned frontEnds;
  /// Help lines after the flag, '\n' between them; the default in
  /// parentheses at the end.
  const char* help;
  Apply apply;  ///< the flag's value; answers an error text or ""
  /// The variable's value, where it means other units than the flag's.
  Apply applyVariable{};
  /// The variable's help, where it differs from the flag's.
  const char* variableHelp = nullptr;
  /// A heading in the help text before the setting, or nullptr.
  const char* heading = nullptr;

  bool TakenBy(FrontEnd front_end) const {
    return (frontEnds & (1u << static_cast<unsigned>(front_end))) != 0;
  }
};

/// Every setting, in the order of the help texts.
const std::vector<Setting>& Settings();

/// Fills `config` from the arguments of `front_end` (after the program
/// name), starting from the defaults already in it. Answers an error text
/// naming the bad argument, or the empty text. `--help` answers the usage
/// text prefixed with "usage:". Without `--admin` webcraft-serve's
/// programs are told "webmaster@" and the server name.
std::string ParseOptions(FrontEnd front_end, const std::vector<std::string>& args,
                         ServerConfig& config);

/// webcraft-serve's: ParseOptions for it.
std::string ParseServeOptions(const std::vector<std::string>& args, ServerConfig& config);

/// Fills `config` from webcraft-cgi's variables in `environment`. Answers
/// an error text naming the variable, or the empty text.
std::string ReadSettingVariables(const CgiEnvironment& environment, ServerConfig& config);

/// True when `environment` sets the variable of `flag`'s setting.
bool VariableIsSet(const CgiEnvironment& environment, const char* flag);

/// The usage text of `front_end`: every setting it takes with its default.
std::string UsageOf(FrontEnd front_end);

/// Checks what a server needs at start: the document root (where one is
/// given) and the program folder exist, and every program on the allow-list
/// is an executable file there. Answers an error text naming the flag and
/// the path, or the empty text.
std::string CheckServeConfig(const ServerConfig& config);

/// The temp root of `config` as its messages name it, with whoever chose
/// it: "--temp-root /srv/t", "TMPDIR=/x (the temp root, ...)".
std::string TempRootOf(const ServerConfig& config);

/// The defaults: the programs and the document root beside this program's
/// own folder, the system's temp directory as the temp root.
ServerConfig DefaultServerConfig();

/// The programs are told paths under the configured folders, which must not
/// depend on where the server was started: each made absolute and normal.
void MakeFoldersAbsolute(ServerConfig& config);

}  // namespace host

#endif  // WEBCRAFT_HOST_GATEWAY_SETTINGS_H_
