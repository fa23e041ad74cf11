#include "host/serve/serve_options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <filesystem>
#include <functional>
#include <map>

#include "host/run/program_files.h"
#include "host/run/request_dir.h"
#include "host/serve/program_layout.h"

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
  struct stat info{};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsExecutableFile(const std::string& path) {
  struct stat info{};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(path.c_str(), X_OK) == 0;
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

const std::map<std::string, Setter>& ValueFlags() {
  static const std::map<std::string, Setter> flags = {
      {"--listen", ParseListen},
      {"--root", Text([](auto& c, auto& v) { c.documentRoot = v; c.gateway.settings.documentRoot = v; })},
      {"--programs", Text([](auto& c, auto& v) { c.gateway.programDir = v; })},
      {"--program-names", [](const std::string& v, ServerConfig& c) -> std::string {
         c.programs = SplitNames(v);
         for (const auto& name : c.programs)
           if (!IsValidProgramName(name)) return "not a program name: " + name;
         return "";
       }},
      {"--admin", Text([](auto& c, auto& v) { c.gateway.settings.serverAdmin = v; })},
      {"--server-name", Text([](auto& c, auto& v) { c.serverName = v; })},
      {"--temp-root", Text([](auto& c, auto& v) { c.gateway.tempRoot = v; })},
      {"--wine-prefix", Text([](auto& c, auto& v) { c.winePrefix = v; })},
      {"--access-log", Text([](auto& c, auto& v) { c.accessLogPath = v; })},
      {"--max-body", Number([](auto& c, uint64_t v) { c.limits.maxBodyBytes = v; })},
      {"--max-body-disk", Number([](auto& c, uint64_t v) { c.limits.maxBodyDisk = v; })},
      {"--max-header-bytes", Number([](auto& c, uint64_t v) { c.limits.maxHeaderBytes = v; })},
      {"--max-headers", Number([](auto& c, uint64_t v) { c.limits.maxHeaderCount = v; })},
      {"--max-target", Number([](auto& c, uint64_t v) { c.limits.maxRequestTarget = v; })},
      {"--max-connections", Number([](auto& c, uint64_t v) { c.limits.maxConnections = static_cast<unsigned>(v); })},
      {"--max-connections-per-ip", Number([](auto& c, uint64_t v) { c.limits.maxConnectionsPerIp = static_cast<unsigned>(v); })},
      {"--header-timeout", Number([](auto& c, uint64_t v) { c.limits.slow.headerDeadline = Seconds(v); })},
      {"--min-body-rate", Number([](auto& c, uint64_t v) { c.limits.slow.minBodyBytesPerSecond = v; })},
      {"--min-send-rate", Number([](auto& c, uint64_t v) { c.limits.slow.minSendBytesPerSecond = v; })},
      {"--idle-timeout", Number([](auto& c, uint64_t v) { c.limits.slow.keepAliveIdle = Seconds(v); })},
      {"--deadline", Number([](auto& c, uint64_t v) { c.gateway.limits.deadline = Seconds(v); })},
      {"--max-output", Number([](auto& c, uint64_t v) { c.gateway.limits.max_output_bytes = v; })},
      {"--max-programs", Number([](auto& c, uint64_t v) { c.limits.runningCap = v; })},
      {"--queue", Number([](auto& c, uint64_t v) { c.limits.queueCap = v; })},
      {"--queue-wait", Number([](auto& c, uint64_t v) { c.gateway.queueWait = Seconds(v); })},
      {"--max-address-space", Number([](auto& c, uint64_t v) { c.gateway.limits.max_address_space = v; })},
      {"--max-open-files", Number([](auto& c, uint64_t v) { c.gateway.limits.max_open_files = v; })},
      {"--max-processes", Number([](auto& c, uint64_t v) { c.gateway.limits.max_processes = v; })},
      {"--program-reads", [](const std::string& v, ServerConfig& c) -> std::string {
         if (v.empty() || v[0] != '/') return "not an absolute path: " + v;
         c.gateway.limits.confinement.programReads.push_back(v);
         return "";
       }},
      {"--run-as", Text([](auto& c, auto& v) { c.gateway.limits.confinement.runAs = v; })},
  };
  return flags;
}

std::string FolderOfThisProgram() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  std::string text(path, static_cast<std::size_t>(length));
  return text.substr(0, text.rfind('/'));
}

// The flags that take no value.
const std::map<std::string, std::function<void(ServerConfig&)>>& Switches() {
  static const std::map<std::string, std::function<void(ServerConfig&)>> switches = {
      {"--debug-mode", [](ServerConfig& c) { c.gateway.settings.debugMode = true; }},
      {"--program-connects", [](ServerConfig& c) { c.gateway.limits.confinement.allowConnect = true; }},
      {"--require-confinement",
       [](ServerConfig& c) { c.gateway.limits.confinement.requireConfinement = true; }},
  };
  return switches;
}

}  // namespace

ServerConfig DefaultServerConfig() {
  ServerConfig config;
  const ProgramLayout layout = FindProgramLayout(FolderOfThisProgram());
  config.documentRoot = layout.documentRoot;
  config.gateway.settings.documentRoot = config.documentRoot;
  config.gateway.programDir = layout.programDir;
  config.gateway.tempRoot = DefaultTempRoot();
  config.programs = {"sample", "pizza", "varview"};
  return config;
}

void MakeFoldersAbsolute(ServerConfig& config) {
  for (std::string* folder : {&config.documentRoot, &config.gateway.settings.documentRoot,
                              &config.gateway.programDir, &config.gateway.tempRoot,
                              &config.winePrefix}) {
    if (folder->empty()) continue;
    *folder = std::filesystem::absolute(*folder).lexically_normal().string();
    if (folder->size() > 1 && folder->back() == '/') folder->pop_back();
  }
}

std::string ServeUsage() {
  return "webcraft-serve [flags]\n"
         "  --help, --version       say this, or the version, and end\n"
         "  --listen ADDRESS:PORT   where to listen (127.0.0.1:8080)\n"
         "  --root DIR              document root (installed: share/webcraft; in a build\n"
         "                          tree: docroot beside the program folder)\n"
         "  --programs DIR          folder of the gateway programs (installed:\n"
         "                          lib/webcraft; in a build tree: the server's own);\n"
         "                          a program is the file NAME or NAME.exe, and a\n"
         "                          Windows program is run through Wine\n"
         "  --program-names A,B     the programs that may be run (sample,pizza,varview)\n"
         "  --admin EMAIL           Server Admin told to the programs, the address their\n"
         "                          error pages give (webmaster@ the server name)\n"
         "  --debug-mode            tell the programs Debug Mode=Yes\n"
         "  --server-name NAME      Server Name told to the programs (localhost)\n"
         "  --temp-root DIR         folder in which the server keeps a folder of its own,\n"
         "                          webcraft-serve-UID, for the request directories;\n"
         "                          no space in the path ($TMPDIR, else a memory-backed\n"
         "                          folder of the user's, else /tmp)\n"
         "                          (default temp root: " + DefaultTempRoot() + ")\n"
         "  --wine-prefix DIR       Wine prefix for Windows programs, made when missing\n"
         "                          and kept (/var/tmp/webcraft-wine-UID)\n"
         "  --access-log FILE       append the access log to FILE, opened anew on\n"
         "                          SIGHUP (standard error)\n"
         "  --max-body BYTES        largest request body, else 413 (16777216)\n"
         "  --max-body-disk BYTES   all bodies in request directories at once,\n"
         "                          else 503 (268435456)\n"
         "  --max-header-bytes N    largest header block, else 431 (16384)\n"
         "  --max-headers N         most header lines, else 431 (100)\n"
         "  --max-target N          longest request target, else 414 (8192)\n"
         "  --max-connections N     connections at once (256)\n"
         "  --max-connections-per-ip N\n"
         "                          connections at once from one address, 0 for no\n"
         "                          limit of its own (128)\n"
         "  --header-timeout S      seconds to send the header block (10)\n"
         "  --min-body-rate B       body bytes per second a client must keep up (1024)\n"
         "  --min-send-rate B       response bytes per second a client must take, on\n"
         "                          average after 10 seconds, 0 for none (1024)\n"
         "  --idle-timeout S        keep-alive idle seconds (15)\n"
         + kProgramRunUsage +
         "What a program may do (see the README):\n"
         "  --program-reads DIR     let the programs read and run the files beneath DIR,\n"
         "                          an absolute path; repeatable (none)\n"
         "  --program-connects      let the programs open outbound TCP connections (no)\n"
         "  --require-confinement   refuse to start on a kernel that cannot confine the\n"
         "                          programs, instead of warning (no)\n"
         "  --run-as USER           the user the programs run as when the server is\n"
         "                          started as root; never root (nobody)\n"
         "  --max-address-space B   address space of each program process, 0 for no\n"
         "                          limit of ours (1073741824)\n"
         "  --max-open-files N      files each program process may have open, 0 for\n"
         "                          no limit of ours (256)\n"
         "  --max-processes N       processes and threads of one run at once, where a\n"
         "                          pids cgroup can be made, 0 for no cap of ours (64)\n";
}

std::string ParseServeOptions(const std::vector<std::string>& args, ServerConfig& config) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag == "--help" || flag == "-h") return "usage: " + ServeUsage();
    if (auto it = Switches().find(flag); it != Switches().end()) {
      it->second(config);
      continue;
    }
    auto it = ValueFlags().find(flag);
    if (it == ValueFlags().end()) return "unknown flag: " + flag;
    if (i + 1 >= args.size()) return flag + " wants a value";
    if (std::string error = it->second(args[++i], config); !error.empty())
      return flag + ": " + error;
  }
  if (config.gateway.settings.serverAdmin.empty())
    config.gateway.settings.serverAdmin = "webmaster@" + config.serverName;
  return "";
}

std::string CheckServeConfig(const ServerConfig& config) {
  if (!IsDirectory(config.documentRoot))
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
