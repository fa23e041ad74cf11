#include "host/gateway/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string_view>

#include "host/gateway/program_layout.h"
#include "host/run/program_files.h"
#include "host/run/request_dir.h"

namespace host {
namespace {

bool ToNumber(const std::string& text, uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::string ParseListen(const std::string& text, ServerConfig& config) {
  const std::size_t colon = text.rfind(':');
  uint64_t port = 0;
  if (colon == std::string::npos || !ToNumber(text.substr(colon + 1), port) || port > 65535)
    return "wants ADDRESS:PORT, not " + text;
  std::string address = text.substr(0, colon);
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  config.listenAddress = address;
  config.port = static_cast<uint16_t>(port);
  return "";
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::set<std::string> SplitNames(const std::string& text) {
  std::set<std::string> names;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) names.insert(text.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

using Setter = std::function<std::string(const std::string&, ServerConfig&)>;

Setter Number(std::function<void(ServerConfig&, uint64_t)> set) {
  return [set](const std::string& text, ServerConfig& config) -> std::string {
    uint64_t value = 0;
    if (!ToNumber(text, value)) return "not a number: " + text;
    set(config, value);
    return "";
  };
}

Setter Text(std::function<void(ServerConfig&, const std::string&)> set) {
  return [set](const std::string& text, ServerConfig& config) -> std::string {
    set(config, text);
    return "";
  };
}

std::chrono::milliseconds Seconds(uint64_t value) {
  return std::chrono::milliseconds(value * 1000);
}

std::string ProgramNames(const std::string& text, ServerConfig& config) {
  config.programs = SplitNames(text);
  for (const auto& name : config.programs)
    if (!IsValidProgramName(name)) return "not a program name: " + name;
  return "";
}

std::string SocketMode(const std::string& text, ServerConfig& config) {
  unsigned mode = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mode, 8);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || mode > 0777)
    return "wants an octal mode such as 0660, not " + text;
  config.socketMode = mode;
  return "";
}

std::string ProgramReads(const std::string& text, ServerConfig& config) {
  if (text.empty() || text[0] != '/') return "not an absolute path: " + text;
  config.gateway.limits.confinement.programReads.push_back(text);
  return "";
}

Setter Switch(void (*set)(ServerConfig&)) {
  return [set](const std::string&, ServerConfig& config) -> std::string {
    set(config);
    return "";
  };
}

using Kind = Setting::Kind;

// The table is laid out by hand, a setting to a block.
// clang-format off
const std::vector<Setting> kSettings = {
    {"--listen", nullptr, "ADDRESS:PORT", Kind::kValue, kServeOnly,
     "where to listen: an address or a host name, and\n"
     "a port (127.0.0.1:8080)", ParseListen},
    {"--listen", nullptr, "WHERE", Kind::kValue, kFcgiOnly,
     "unix:PATH, a unix socket (a leftover one is replaced),\n"
     "or ADDRESS:PORT on TCP (a host name, too); without\n"
     "--listen, the socket that systemd passes\n"
     "(LISTEN_FDS)",
     Text([](auto& c, auto& v) { c.listenSocket = v; })},
    {"--socket-group", nullptr, "GROUP", Kind::kValue, kFcgiOnly,
     "group that may connect to the socket of\n"
     "--listen unix:PATH, the web server's (started as\n"
     "root: www-data; else the user's own)",
     Text([](auto& c, auto& v) { c.socketGroup = v; })},
    {"--socket-mode", nullptr, "MODE", Kind::kValue, kFcgiOnly,
     "that socket's mode, in octal (started as root:\n"
     "0660; else as the umask leaves it)",
     SocketMode},
    {"--root", nullptr, "DIR", Kind::kValue, kServeOnly,
     "document root (installed: share/webcraft; in a build\n"
     "tree: docroot beside the program folder)",
     Text([](auto& c, auto& v) { c.documentRoot = v; c.gateway.settings.documentRoot = v; })},
    {"--root", nullptr, "DIR", Kind::kValue, kFcgiOnly,
     "document root told to the programs (else DOCUMENT_ROOT)",
     Text([](auto& c, auto& v) { c.documentRoot = v; c.gateway.settings.documentRoot = v; })},
    {"--programs", nullptr, "DIR", Kind::kValue, kServers,
     "folder of the gateway programs (installed:\n"
     "lib/webcraft; in a build tree: the server's own);\n"
     "a program is the file NAME or NAME.exe, and a\n"
     "Windows program is run through Wine",
     Text([](auto& c, auto& v) { c.gateway.programDir = v; })},
    {"--program-names", nullptr, "A,B", Kind::kValue, kServers,
     "the programs that may be run (sample,pizza,varview),\n"
     "reached as /cgi-win/NAME.exe",
     ProgramNames},
    {"--admin", nullptr, "EMAIL", Kind::kValue, kServeOnly,
     "Server Admin told to the programs, the address their\n"
     "error pages give (webmaster@ the server name)",
     Text([](auto& c, auto& v) { c.gateway.settings.serverAdmin = v; })},
    {"--admin", nullptr, "EMAIL", Kind::kValue, kFcgiOnly,
     "Server Admin told to the programs (else SERVER_ADMIN)",
     Text([](auto& c, auto& v) { c.gateway.settings.serverAdmin = v; })},
    {"--debug-mode", "WEBCRAFT_DEBUG_MODE", "", Kind::kSwitch, kAllFrontEnds,
     "tell the programs Debug Mode=Yes",
     Switch([](ServerConfig& c) { c.gateway.settings.debugMode = true; })},
    {"--server-name", nullptr, "NAME", Kind::kValue, kServeOnly,
     "Server Name told to the programs (localhost)",
     Text([](auto& c, auto& v) { c.serverName = v; })},
    {"--temp-root", nullptr, "DIR", Kind::kValue, kServers,
     "folder in which {name} keeps a folder of its own,\n"
     "{name}-UID, for the request directories;\n"
     "no space in the path ($TMPDIR, else a memory-backed\n"
     "folder of the user's, else /tmp)\n"
     "(default temp root: {temp-root})",
     Text([](auto& c, auto& v) {
       c.gateway.tempRoot = v;
       c.tempRootChosenBy = "--temp-root";
     })},
    {nullptr, "WEBCRAFT_TEMP_ROOT", "DIR", Kind::kValue, kCgiOnly,
     "folder of the request directories, mode 700\n"
     "(/tmp/webcraft-cgi-UID)",
     Text([](auto& c, auto& v) { c.gateway.tempRoot = v; })},
    {"--wine-prefix", "WEBCRAFT_WINE_PREFIX", "DIR", Kind::kValue, kAllFrontEnds,
     "Wine prefix for Windows programs, made when missing\n"
     "and kept; webcraft-cgi's is made beforehand\n"
     "(/var/tmp/webcraft-wine-UID)",
     Text([](auto& c, auto& v) { c.winePrefix = v; })},
    {"--access-log", nullptr, "FILE", Kind::kValue, kServeOnly,
     "append the access log to FILE, opened anew on\n"
     "SIGHUP (standard error)",
     Text([](auto& c, auto& v) { c.accessLogPath = v; })},
    {"--max-body", "WEBCRAFT_MAX_BODY", "BYTES", Kind::kValue, kAllFrontEnds,
     "largest request body, else 413 (16777216)",
     Number([](auto& c, uint64_t v) { c.limits.maxBodyBytes = v; })},
    {"--max-body-disk", nullptr, "BYTES", Kind::kValue, kServers,
     "all bodies in request directories at once,\n"
     "else 503 (268435456)",
     Number([](auto& c, uint64_t v) { c.limits.maxBodyDisk = v; })},
    {"--max-header-bytes", nullptr, "N", Kind::kValue, kServers,
     "largest header block, else 431 (16384); FastCGI\n"
     "parameters may take 49152 bytes more",
     Number([](auto& c, uint64_t v) { c.limits.maxHeaderBytes = v; })},
    {"--max-headers", nullptr, "N", Kind::kValue, kServeOnly,
     "most header lines, else 431 (100)",
     Number([](auto& c, uint64_t v) { c.limits.maxHeaderCount = v; })},
    {"--max-target", nullptr, "N", Kind::kValue, kServeOnly,
     "longest request target, else 414 (8192)",
     Number([](auto& c, uint64_t v) { c.limits.maxRequestTarget = v; })},
    {"--max-connections", nullptr, "N", Kind::kValue, kServers,
     "connections at once (256)",
     Number([](auto& c, uint64_t v) { c.limits.maxConnections = static_cast<unsigned>(v); })},
    {"--max-connections-per-ip", nullptr, "N", Kind::kValue, kServeOnly,
     "connections at once from one address, 0 for no\n"
     "limit of its own (128)",
     Number([](auto& c, uint64_t v) { c.limits.maxConnectionsPerIp = static_cast<unsigned>(v); })},
    {"--header-timeout", nullptr, "S", Kind::kValue, kServeOnly,
     "seconds to send the header block (10)",
     Number([](auto& c, uint64_t v) { c.limits.slow.headerDeadline = Seconds(v); })},
    {"--min-body-rate", nullptr, "B", Kind::kValue, kServeOnly,
     "body bytes per second a client must keep up (1024)",
     Number([](auto& c, uint64_t v) { c.limits.slow.minBodyBytesPerSecond = v; })},
    {"--min-send-rate", nullptr, "B", Kind::kValue, kServeOnly,
     "response bytes per second a client must take, on\n"
     "average after 10 seconds, 0 for none (1024)",
     Number([](auto& c, uint64_t v) { c.limits.slow.minSendBytesPerSecond = v; })},
    {"--idle-timeout", nullptr, "S", Kind::kValue, kServers,
     "seconds a kept connection may stay silent (15)",
     Number([](auto& c, uint64_t v) { c.limits.slow.keepAliveIdle = Seconds(v); })},
    {"--deadline", "WEBCRAFT_DEADLINE_MS", "S", Kind::kValue, kAllFrontEnds,
     "seconds a program may run, else 504 (30)",
     Number([](auto& c, uint64_t v) { c.gateway.limits.deadline = Seconds(v); }),
     Number([](auto& c, uint64_t v) { c.gateway.limits.deadline = std::chrono::milliseconds(v); }),
     "milliseconds a program may run, else 504 (30000)"},
    {"--max-output", "WEBCRAFT_MAX_OUTPUT", "BYTES", Kind::kValue, kAllFrontEnds,
     "largest program output, else 502 (67108864)",
     Number([](auto& c, uint64_t v) { c.gateway.limits.maxOutputBytes = v; })},
    {"--max-programs", nullptr, "N", Kind::kValue, kServers,
     "programs at once (three per core)",
     Number([](auto& c, uint64_t v) { c.limits.runningCap = v; })},
    {"--queue", nullptr, "N", Kind::kValue, kServers,
     "requests waiting for a program, else 503\n"
     "(4 times --max-programs, at least 64)",
     Number([](auto& c, uint64_t v) { c.limits.queueCap = v; })},
    {"--queue-wait", nullptr, "S", Kind::kValue, kServers,
     "seconds a request may wait for a program, else 503 (10)",
     Number([](auto& c, uint64_t v) { c.gateway.queueWait = Seconds(v); })},
    {"--program-reads", "WEBCRAFT_PROGRAM_READS", "DIR", Kind::kList, kAllFrontEnds,
     "let the programs read and run the files beneath DIR,\n"
     "an absolute path; repeatable (none)",
     ProgramReads, {},
     "folders, separated by ':', whose files the programs\n"
     "may also read and run (none)",
     "What a program may do (see docs/confinement.md):"},
    {"--program-connects", "WEBCRAFT_PROGRAM_CONNECTS", "", Kind::kSwitch, kAllFrontEnds,
     "let the programs open outbound TCP connections (no)",
     Switch([](ServerConfig& c) { c.gateway.limits.confinement.allowConnect = true; })},
    {"--require-confinement", "WEBCRAFT_REQUIRE_CONFINEMENT", "", Kind::kSwitch, kAllFrontEnds,
     "refuse to start on a kernel that cannot confine the\n"
     "programs, instead of warning (no)",
     Switch([](ServerConfig& c) { c.gateway.limits.confinement.requireConfinement = true; })},
    {"--run-as", "WEBCRAFT_RUN_AS", "USER", Kind::kValue, kAllFrontEnds,
     "the user the programs run as when started as\n"
     "root; never root (nobody)",
     Text([](auto& c, auto& v) { c.gateway.limits.confinement.runAs = v; })},
    {"--max-address-space", "WEBCRAFT_MAX_ADDRESS_SPACE", "B", Kind::kValue, kAllFrontEnds,
     "address space of each program process, 0 for no\n"
     "limit of ours (1073741824)",
     Number([](auto& c, uint64_t v) { c.gateway.limits.maxAddressSpace = v; })},
    {"--max-open-files", "WEBCRAFT_MAX_OPEN_FILES", "N", Kind::kValue, kAllFrontEnds,
     "files each program process may have open, 0 for\n"
     "no limit of ours (256)",
     Number([](auto& c, uint64_t v) { c.gateway.limits.maxOpenFiles = v; })},
    {"--max-processes", "WEBCRAFT_MAX_PROCESSES", "N", Kind::kValue, kAllFrontEnds,
     "processes and threads of one run at once, where a\n"
     "pids cgroup can be made, 0 for no cap of ours (64)",
     Number([](auto& c, uint64_t v) { c.gateway.limits.maxProcesses = v; }), {},
     "processes and threads of one run at once, where a\n"
     "pids cgroup can be made (unset: no cap, since the\n"
     "cgroup costs each request about 2 ms)"},
};
// clang-format on

std::string FolderOfThisProgram() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  std::string text(path, static_cast<std::size_t>(length));
  return text.substr(0, text.rfind('/'));
}

}  // namespace

ServerConfig DefaultServerConfig() {
  ServerConfig config;
  const ProgramLayout layout = FindProgramLayout(FolderOfThisProgram());
  config.documentRoot = layout.documentRoot;
  config.gateway.settings.documentRoot = config.documentRoot;
  config.gateway.programDir = layout.programDir;
  config.gateway.tempRoot = DefaultTempRoot();
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir)
    config.tempRootChosenBy = "TMPDIR";
  config.programs = {"sample", "pizza", "varview"};
  return config;
}

void MakeFoldersAbsolute(ServerConfig& config) {
  for (std::string* folder :
       {&config.documentRoot, &config.gateway.settings.documentRoot, &config.gateway.programDir,
        &config.gateway.tempRoot, &config.winePrefix}) {
    if (folder->empty()) continue;
    *folder = std::filesystem::absolute(*folder).lexically_normal().string();
    if (folder->size() > 1 && folder->back() == '/') folder->pop_back();
  }
}

const std::vector<Setting>& Settings() { return kSettings; }

namespace {

constexpr std::size_t kHelpColumn = 26;

std::string Replaced(std::string text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// "  NAME" and its help, the help's lines in one column; a name too long
// for the column has its help on the lines below.
std::string HelpEntry(const std::string& name, const std::string& help) {
  std::string entry = "  " + name;
  if (entry.size() + 1 > kHelpColumn)
    entry += "\n" + std::string(kHelpColumn, ' ');
  else
    entry += std::string(kHelpColumn - entry.size(), ' ');
  return entry + Replaced(help, "\n", "\n" + std::string(kHelpColumn, ' ')) + "\n";
}

std::string HelpOf(const Setting& setting, FrontEnd front_end) {
  std::string help = setting.help;
  if (front_end == FrontEnd::kCgi && setting.variableHelp) help = setting.variableHelp;
  if (front_end == FrontEnd::kCgi && setting.kind == Setting::Kind::kSwitch) help = "Yes: " + help;
  help = Replaced(help, "{name}", FrontEndName(front_end));
  return Replaced(help, "{temp-root}", DefaultTempRoot());
}

const Setting* FindFlag(FrontEnd front_end, const std::string& flag) {
  for (const Setting& setting : kSettings)
    if (setting.flag && setting.flag == flag && setting.TakenBy(front_end)) return &setting;
  return nullptr;
}

// The edits that turn one text into the other: letters added, removed or
// changed.
std::size_t EditDistance(std::string_view from, std::string_view to) {
  std::vector<std::size_t> row(to.size() + 1);
  for (std::size_t j = 0; j <= to.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= from.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= to.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (from[i - 1] != to[j - 1])});
      diagonal = above;
    }
  }
  return row[to.size()];
}

// The flag of `front_end` that `typed` most likely meant: within a third of
// its letters of edits, so that a flag of another meaning is not offered.
const char* NearestFlag(FrontEnd front_end, const std::string& typed) {
  std::vector<const char*> flags = {"--help", "--version"};
  for (const Setting& setting : kSettings)
    if (setting.flag && setting.TakenBy(front_end)) flags.push_back(setting.flag);
  const char* nearest = nullptr;
  const std::size_t letters = typed.size() - std::min(typed.find_first_not_of('-'), typed.size());
  std::size_t best = std::max<std::size_t>(1, letters / 3) + 1;
  for (const char* flag : flags)
    if (const std::size_t distance = EditDistance(typed, flag); distance < best) {
      best = distance;
      nearest = flag;
    }
  return nearest;
}

std::string UnknownFlag(FrontEnd front_end, const std::string& flag) {
  std::string text = "unknown flag: " + flag + " (";
  if (const char* nearest = NearestFlag(front_end, flag))
    text += "did you mean " + std::string(nearest) + "? ";
  return text + FrontEndName(front_end) + " --help lists every flag)";
}

std::vector<std::string> SplitPaths(const std::string& text) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t colon = text.find(':', start);
    if (colon == std::string::npos) colon = text.size();
    if (colon > start) paths.push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
  return paths;
}

std::string ApplyVariable(const Setting& setting, const std::string& value, ServerConfig& config) {
  const Setting::Apply& apply = setting.applyVariable ? setting.applyVariable : setting.apply;
  switch (setting.kind) {
    case Setting::Kind::kSwitch:
      return value == "Yes" ? apply(value, config) : "";
    case Setting::Kind::kList:
      for (const std::string& path : SplitPaths(value))
        if (std::string error = apply(path, config); !error.empty()) return error;
      return "";
    case Setting::Kind::kValue:
      return apply(value, config);
  }
  return "";
}

const char* UsageHead(FrontEnd front_end) {
  switch (front_end) {
    case FrontEnd::kServe:
      return "webcraft-serve [flags]\n";
    case FrontEnd::kFcgi:
      return "webcraft-fcgi [flags]\n"
             "A FastCGI responder that runs the gateway programs.\n";
    case FrontEnd::kCgi:
      return "webcraft-cgi [PROGRAM]\n"
             "A CGI/1.1 program for a web server to run: it answers one request by\n"
             "running the gateway program PROGRAM (an absolute path; by default the\n"
             "server's WEBCRAFT_PROGRAM, else its SCRIPT_FILENAME). Settings come from\n"
             "the environment:\n";
  }
  return "";
}

}  // namespace

std::string UsageOf(FrontEnd front_end) {
  std::string usage = UsageHead(front_end);
  if (front_end != FrontEnd::kCgi)
    usage += HelpEntry("--help, --version", "say this, or the version, and end");
  for (const Setting& setting : kSettings) {
    if (!setting.TakenBy(front_end)) continue;
    if (front_end == FrontEnd::kCgi && !setting.variable) continue;
    if (setting.heading && front_end != FrontEnd::kCgi)
      usage += std::string(setting.heading) + "\n";
    std::string name = front_end == FrontEnd::kCgi ? setting.variable : setting.flag;
    if (*setting.value && front_end != FrontEnd::kCgi) name += std::string(" ") + setting.value;
    usage += HelpEntry(name, HelpOf(setting, front_end));
  }
  return usage;
}

std::string ParseOptions(FrontEnd front_end, const std::vector<std::string>& args,
                         ServerConfig& config) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag == "--help" || flag == "-h") return "usage: " + UsageOf(front_end);
    const Setting* setting = FindFlag(front_end, flag);
    if (!setting) return UnknownFlag(front_end, flag);
    if (setting->kind == Setting::Kind::kSwitch) {
      setting->apply("", config);
      continue;
    }
    if (i + 1 >= args.size()) return flag + " wants a value";
    if (std::string error = setting->apply(args[++i], config); !error.empty())
      return flag + ": " + error;
  }
  // webcraft-fcgi's programs are told the web server's SERVER_ADMIN instead.
  if (front_end == FrontEnd::kServe && config.gateway.settings.serverAdmin.empty())
    config.gateway.settings.serverAdmin = "webmaster@" + config.serverName;
  return "";
}

std::string ParseServeOptions(const std::vector<std::string>& args, ServerConfig& config) {
  return ParseOptions(FrontEnd::kServe, args, config);
}

std::string ReadSettingVariables(const CgiEnvironment& environment, ServerConfig& config) {
  for (const Setting& setting : kSettings) {
    if (!setting.variable || !setting.TakenBy(FrontEnd::kCgi)) continue;
    auto found = environment.find(setting.variable);
    if (found == environment.end() || found->second.empty()) continue;
    if (std::string error = ApplyVariable(setting, found->second, config); !error.empty())
      return std::string(setting.variable) + ": " + error;
  }
  return "";
}

bool VariableIsSet(const CgiEnvironment& environment, const char* flag) {
  const Setting* setting = FindFlag(FrontEnd::kCgi, flag);
  if (!setting || !setting->variable) return false;
  auto found = environment.find(setting->variable);
  return found != environment.end() && !found->second.empty();
}
std::string TempRootOf(const ServerConfig& config) {
  const std::string& root = config.gateway.tempRoot;
  if (config.tempRootChosenBy == "TMPDIR")
    return "TMPDIR=" + root + " (the temp root, unless --temp-root says otherwise)";
  if (!config.tempRootChosenBy.empty()) return config.tempRootChosenBy + " " + root;
  return "the temp root " + root + " (the default; --temp-root chooses another)";
}

std::string CheckServeConfig(const ServerConfig& config) {
  if (!config.documentRoot.empty() && !IsDirectory(config.documentRoot))
    return "--root: no such folder: " + config.documentRoot;
  if (!IsDirectory(config.gateway.programDir))
    return "--programs: no such folder: " + config.gateway.programDir;
  for (const auto& [name, file] : FindProgramFiles(config.gateway.programDir, config.programs)) {
    // Wine reads a Windows program; it need not be executable itself.
    const bool runnable = file.form == ProgramForm::kWindows || IsExecutableFile(file.path);
    if (!runnable) return "--program-names: no executable program " + file.path;
  }
  return "";
}

}  // namespace host
