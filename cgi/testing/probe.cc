// A gateway program for tests: it answers with everything the framework
// loaded, or, chosen by the Logical Path, exercises one failure path.
//   /long-then-fail    a long page, then an error the trap must turn into
//                      the error page
//   /endless           a page that never ends, until writing it fails
//   /missing-field     GetField of a name no request carries, unhandled
//   /field             GetField of the name in the Query String
//   /marker            GetFieldOrMarker of the name in the Query String
//   /silent            nothing at all
//   /hang              never ends
//   /crash             dies of an illegal instruction
//   /key-list          the raw key list of the section named in the Query
//                      String, NULs shown as \0
//   /first-throw       the heap that the program's first exception, thrown
//                      and caught, left in use (where the C library tells)
//   /content           a plain-text page of the content file's bytes
//   anything else      the listing of the whole request
// Bracketed values show empty texts and surrounding spaces. The profile's
// own path is shown as <profile>, so the listing is the same on every
// machine for the same profile.
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "cgi/cgi.h"
#include "cgi/profile_reader.h"

namespace {

using cgi::Request;
using cgi::WriteLine;

std::string Bracketed(const std::string& text) { return "[" + text + "]"; }

std::string HideProfilePath(const std::string& text) {
  const std::string& profile = Request().profilePath;
  return !profile.empty() && text == profile ? "<profile>" : text;
}

void WriteText(const char* name, const std::string& value) {
  WriteLine(std::string(name) + "=" + Bracketed(value));
}

void WritePairs(const char* name, const char* count_name,
                const std::array<cgi::CgiPair, cgi::kListCapacity>& list, int count) {
  WriteLine(std::string(count_name) + "=" + std::to_string(count));
  for (int i = 0; i < count; ++i) {
    WriteLine(std::string(name) + "[" + std::to_string(i) + "]=" + Bracketed(list[i].name) +
              Bracketed(list[i].value));
  }
}

void WriteKeyList(const std::string& section) {
  std::string shown;
  for (char c : cgi::ReadProfileValue(section, "")) {
    shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  }
  WriteText("keyList", shown);
}

void WriteHugeFields() {
  const cgi::CgiRequest& r = Request();
  WriteLine("hugeFieldCount=" + std::to_string(r.hugeFieldCount));
  for (int i = 0; i < r.hugeFieldCount; ++i) {
    const cgi::HugeFieldRef& field = r.hugeFields[i];
    WriteLine("hugeFields[" + std::to_string(i) + "]=" + Bracketed(field.name) +
              Bracketed(std::to_string(field.offset)) + Bracketed(std::to_string(field.length)));
  }
}

void WriteCgiVariables() {
  const cgi::CgiRequest& r = Request();
  WriteText("serverSoftware", r.serverSoftware);
  WriteText("serverName", r.serverName);
  WriteText("serverPort", std::to_string(r.serverPort));
  WriteText("requestProtocol", r.requestProtocol);
  WriteText("serverAdmin", r.serverAdmin);
  WriteText("cgiVersion", r.cgiVersion);
  WriteText("requestMethod", r.requestMethod);
  WriteText("logicalPath", r.logicalPath);
  WriteText("physicalPath", r.physicalPath);
  WriteText("executablePath", r.executablePath);
  WriteText("queryString", r.queryString);
  WriteText("remoteHost", r.remoteHost);
  WriteText("remoteAddress", r.remoteAddress);
  WriteText("authenticatedUser", r.authenticatedUser);
  WriteText("rfc931Identity", r.rfc931Identity);
  WriteText("authenticationMethod", r.authenticationMethod);
  WriteText("contentType", r.contentType);
  WriteText("contentLength", std::to_string(r.contentLength));
  WriteText("referer", r.referer);
  WriteText("from", r.from);
}

void WriteListing() {
  const cgi::CgiRequest& r = Request();
  WriteLine("Content-type: text/plain");
  WriteLine("");
  WriteCgiVariables();
  WritePairs("acceptTypes", "acceptTypeCount", r.acceptTypes, r.acceptTypeCount);
  WritePairs("extraHeaders", "extraHeaderCount", r.extraHeaders, r.extraHeaderCount);
  WritePairs("formFields", "formFieldCount", r.formFields, r.formFieldCount);
  WriteHugeFields();
  WriteText("contentFile", r.contentFile);
  WriteText("outputFile", r.outputFile);
  WriteText("debugMode", r.debugMode ? "true" : "false");
  char offset[64];
  std::snprintf(offset, sizeof offset, "%.17g", r.gmtOffset);
  WriteText("gmtOffset", offset);
  WriteText("profilePath", HideProfilePath(r.profilePath));
  WriteText("outputChannel", "open");
  WriteText("errorText", r.errorText);
  for (int i = 0; i < cgi::kCommandArgSlots; ++i) {
    WriteText(("commandArgs[" + std::to_string(i) + "]").c_str(),
              HideProfilePath(r.commandArgs[i]));
  }
}

// An unwinder that was handed the program's unwind table sorts all of it
// at the first throw and keeps the sorted copy on the heap.
void WriteFirstThrowHeap() {
#ifdef __GLIBC__
  const size_t before = mallinfo2().uordblks;
  try {
    cgi::GetField("a name no request carries");
  } catch (const cgi::CgiError&) {
  }
  const size_t after = mallinfo2().uordblks;
  WriteLine("firstThrowHeap=" + std::to_string(after - before));
#endif
}

void WriteContentFile() {
  std::string bytes;
  if (std::FILE* file = std::fopen(Request().contentFile.c_str(), "rb")) {
    char block[4096];
    for (size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) bytes.append(block, n);
    std::fclose(file);
  }
  WriteLine("Content-type: text/plain");
  WriteLine("");
  WriteLine(Bracketed(bytes));
}

[[noreturn]] void HangForever() {
  for (;;) {
#ifdef _WIN32
    Sleep(INFINITE);
#else
    pause();
#endif
  }
}

}  // namespace

void cgi::HandleRequest() {
  const std::string& action = Request().logicalPath;
  if (action == "/long-then-fail") {
    WriteLine("Content-type: text/html");
    WriteLine("");
    for (int i = 0; i < 5000; ++i) WriteLine("<P>line " + std::to_string(i));
    throw CgiError(1000, "probe failure after a long page <&>");
  }
  if (action == "/endless") {
    WriteLine("Content-type: text/plain");
    WriteLine("");
    const std::string line(1000, 'x');
    for (;;) WriteLine(line);
  }
  if (action == "/missing-field") {
    GetField("a name no request carries");
  } else if (action == "/field") {
    WriteLine(Bracketed(GetField(Request().queryString)));
  } else if (action == "/silent") {
    return;
  } else if (action == "/hang") {
    HangForever();
  } else if (action == "/crash") {
    __builtin_trap();
  } else if (action == "/key-list") {
    WriteKeyList(Request().queryString);
  } else if (action == "/first-throw") {
    WriteFirstThrowHeap();
  } else if (action == "/content") {
    WriteContentFile();
  } else if (action == "/marker") {
    WriteLine(Bracketed(GetFieldOrMarker(Request().queryString)));
  } else {
    WriteListing();
  }
}
