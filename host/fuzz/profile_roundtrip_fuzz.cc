// Writes the profile of a request made of fuzzed texts and reads every value
// back through the framework's parser: whatever the writer accepts must
// read back exactly, and nothing it writes may add a key of its own.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/translate/profile_writer.h"
#include "host/translate/profile_writer_form.h"
#include "host/translate/profile_writer_test_util.h"

namespace {

using host::testing::ProfileReadBack;

void Check(bool ok) {
  if (!ok) abort();
}

const char kBoundary[] = "fuzz-boundary-5f2c9a";

// A quoted multipart parameter, as a browser would send it.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

host::HttpRequest MakeRequest(FuzzedDataProvider& in, std::vector<host::FormField>& fields,
                              std::string& body) {
  host::HttpRequest request;
  request.method = in.ConsumeRandomLengthString(8);
  request.protocol = "HTTP/1.1";
  request.query = in.ConsumeRandomLengthString(64);
  request.peerAddress = "127.0.0.1";
  request.serverName = "localhost";
  request.serverPort = in.ConsumeIntegral<uint16_t>();
  int headerCount = in.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < headerCount; ++i) {
    // Kept apart from the headers the writer treats specially.
    std::string name = "X-F" + in.ConsumeRandomLengthString(16);
    request.headers.push_back({name, in.ConsumeRandomLengthString(64)});
  }
  int fieldCount = in.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < fieldCount; ++i) {
    host::FormField field;
    field.name = in.ConsumeRandomLengthString(16);
    field.value = in.ConsumeRandomLengthString(400);
    body += std::string("--") + kBoundary +
            "\r\nContent-Disposition: form-data; name=" + Quoted(field.name) + "\r\n\r\n" +
            field.value + "\r\n";
    fields.push_back(std::move(field));
  }
  body += std::string("--") + kBoundary + "--\r\n";
  request.headers.push_back(
      {"Content-Type", std::string("multipart/form-data; boundary=") + kBoundary});
  return request;
}

// Repeated headers read back as one entry, all values joined in order.
void CheckVariables(const ProfileReadBack& profile, const host::HttpRequest& request) {
  Check(profile.Value("CGI", "Request Method") == request.method);
  Check(profile.Value("CGI", "Query String") == request.query);
  for (const host::HttpHeader& header : request.headers) {
    if (header.name.rfind("X-F", 0) != 0) continue;
    std::string joined;
    bool first = true;
    for (const host::HttpHeader& other : request.headers) {
      if (!host::EqualsIgnoringCase(other.name, header.name)) continue;
      if (!first) joined += ", ";
      joined += other.value;
      first = false;
    }
    Check(profile.Value("Extra Headers", header.name) == joined);
  }
  // No line may have added a key of its own.
  for (const std::string& key : profile.Keys("Extra Headers")) {
    Check(key.rfind("X-F", 0) == 0);
  }
  const std::string_view cgiKeys[] = {
      "Server Software",  "Server Name",    "Server Port",     "Server Admin", "CGI Version",
      "Request Protocol", "Request Method", "Query String",    "Remote Host",  "Remote Address",
      "Logical Path",     "Physical Path",  "Executable Path", "Content Type", "Content Length"};
  for (const std::string& key : profile.Keys("CGI")) {
    Check(std::find(std::begin(cgiKeys), std::end(cgiKeys), key) != std::end(cgiKeys));
  }
  Check(profile.Keys("System").size() == 4);
}

void CheckForm(const ProfileReadBack& profile, std::vector<host::FormField> fields) {
  // Names given the way the writer gives them; the reader must then find
  // each field, under its name, with its value.
  if (host::NameFormFields(fields)) abort();
  std::size_t listed = 0;
  for (const host::FormField& field : fields) {
    std::optional<std::string> value = profile.FormValue(field.name);
    Check(value.has_value() && *value == field.value);
    ++listed;
  }
  Check(profile.Keys("Form Literal").size() + profile.Keys("Form External").size() == listed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<host::FormField> fields;
  std::string body;
  host::HttpRequest request = MakeRequest(in, fields, body);
  // A delimiter inside a value would end its part: a different form, not
  // a fault.
  for (const host::FormField& field : fields) {
    if (field.name.find(kBoundary) != std::string::npos ||
        field.value.find(kBoundary) != std::string::npos) {
      return 0;
    }
  }
  char pattern[] = "/tmp/webcraft-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  std::string directory = pattern;
  host::GatewaySettings settings;
  settings.gmtOffset = [](std::time_t) { return 0L; };
  std::optional<host::ContentFile> content = host::ContentFile::Create(directory);
  Check(content && content->Append(body));
  auto result =
      host::WriteGatewayRequest(request, {"/cgi-win/f.exe", ""}, settings, directory, *content);
  if (auto* files = std::get_if<host::GatewayFiles>(&result)) {
    ProfileReadBack profile(files->profilePath);
    CheckVariables(profile, request);
    CheckForm(profile, fields);
  } else {
    const host::HttpError& error = std::get<host::HttpError>(result);
    Check(error.status >= 400 && !error.message.empty());
    Check(!std::filesystem::exists(directory + "/request.ini"));
  }
  std::filesystem::remove_all(directory);
  return 0;
}
