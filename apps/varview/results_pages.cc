#include <cctype>
#include <string>

#include "apps/varview/varview.h"
#include "cgi/cgi.h"

namespace varview {
namespace {

using cgi::HtmlEscape;

// One list item of the variables page: the label in italics, then the value
// shown as text whatever it holds.
void WriteVariable(std::string_view label, std::string_view value) {
  cgi::WriteLine("<LI><I>" + std::string(label) + ": </I>" + HtmlEscape(value));
}

std::string UpperCase(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return text;
}

// The web server fills whatever it knows; a missing variable shows as empty.
void WriteRequestVariables(const cgi::CgiRequest& request) {
  cgi::WriteLine("<H2>CGI Variables (some may be blank):</H2>");
  cgi::WriteLine("<UL>");
  WriteVariable("CGI Version", request.cgiVersion);
  WriteVariable("Request Protocol", request.requestProtocol);
  WriteVariable("Request Method", request.requestMethod);
  WriteVariable("Executable Path", request.executablePath);
  WriteVariable("Logical Path", request.logicalPath);
  WriteVariable("Physical Path", request.physicalPath);
  WriteVariable("Query String", request.queryString);
  WriteVariable("Content Type", request.contentType);
  WriteVariable("Content Length", std::to_string(request.contentLength));
  WriteVariable("Server Software", request.serverSoftware);
  WriteVariable("Server Name", request.serverName);
  WriteVariable("Server Port", std::to_string(request.serverPort));
  WriteVariable("Server Admin", request.serverAdmin);
  WriteVariable("Remote Host", request.remoteHost);
  WriteVariable("Remote Address", request.remoteAddress);
  WriteVariable("Authentication Method", request.authenticationMethod);
  WriteVariable("Authenticated Username", request.authenticatedUser);
  WriteVariable("RFC-931 Identity", request.rfc931Identity);
  cgi::WriteLine("</UL>");
}

void WriteSystemVariables(const cgi::CgiRequest& request) {
  cgi::WriteLine("<H2>System Variables</H2>");
  cgi::WriteLine("<UL>");
  // Upper-cased before escaping, so the character references stay valid.
  WriteVariable("Output File", UpperCase(request.outputFile));
  WriteVariable("Content File", UpperCase(request.contentFile));
  WriteVariable("Debug Mode", request.debugMode ? "Yes" : "no");
  cgi::WriteLine("</UL>");
}

// Name and value of a header or a form field, as "<LI><I>name: </I>value".
void WriteNamedValues(const cgi::CgiPair* pairs, int count) {
  if (count == 0) {
    cgi::WriteLine("(none)");
    return;
  }
  cgi::WriteLine("<UL>");
  for (int i = 0; i < count; ++i) {
    cgi::WriteLine("<LI><I>" + HtmlEscape(pairs[i].name) + ": </I>" + HtmlEscape(pairs[i].value));
  }
  cgi::WriteLine("</UL>");
}

// A type that the client simply accepts carries the value "Yes"; any other
// value is its parameter text, shown after it.
void WriteAcceptTypes(const cgi::CgiRequest& request) {
  if (request.acceptTypeCount == 0) {
    cgi::WriteLine("(none)");
    return;
  }
  cgi::WriteLine("<UL>");
  for (int i = 0; i < request.acceptTypeCount; ++i) {
    const cgi::CgiPair& type = request.acceptTypes[i];
    std::string line = "<LI>" + HtmlEscape(type.name);
    if (type.value != "Yes") line += " (" + HtmlEscape(type.value) + ")";
    cgi::WriteLine(line);
  }
  cgi::WriteLine("</UL>");
}

// Only the place of a huge field's value is known, so that is what is shown;
// without huge fields the section is left out entirely.
void WriteHugeFields(const cgi::CgiRequest& request) {
  if (request.hugeFieldCount <= 0) return;
  cgi::WriteLine("<H2>Form Fields &gt; 64KB:</H2>");
  cgi::WriteLine("<UL>");
  for (int i = 0; i < request.hugeFieldCount; ++i) {
    const cgi::HugeFieldRef& field = request.hugeFields[i];
    cgi::WriteLine("<LI><I>" + HtmlEscape(field.name) + ": </I>Offset=" +
                   std::to_string(field.offset) + ", Length=" + std::to_string(field.length));
  }
  cgi::WriteLine("</UL>");
}

// The status block of a response that the server passes on unchanged; the
// results head then carries on with the rest of the header block.
void WriteStatusBlock(std::string_view statusLine) {
  cgi::WriteLine(statusLine);
  cgi::WriteLine("Server: " + cgi::Request().serverSoftware);
  cgi::WriteLine("MIME-Version: 1.0");
}

}  // namespace

void WriteResultsHead(std::string_view selector) {
  cgi::WriteLine("Content-type: text/html");
  cgi::WriteLine("X-Script-name: Webcraft Varview 1.1");
  cgi::WriteLine("");
  cgi::WriteLine("<HTML><HEAD><TITLE>Varview Results</TITLE></HEAD>");
  cgi::WriteLine("<BODY><H1>Varview Results</H1>");
  cgi::WriteLine("Program version: 1.1 (12-Nov-94)<BR>");
  cgi::WriteLine("Server: <B>" + HtmlEscape(cgi::Request().serverSoftware) + "</B><BR>");
  cgi::WriteLine("Selector: <B>" + HtmlEscape(selector) + "</B><P>");
  cgi::WriteLine("<A HREF=\"/varview.htm\">Return to usage document</A>");
  cgi::WriteLine("<HR>");
}

void WriteResultsFooter() {
  std::string admin = HtmlEscape(cgi::Request().serverAdmin);
  cgi::WriteLine("<HR>");
  cgi::WriteLine("<A HREF=\"mailto:" + admin + "\">");
  cgi::WriteLine("<address>&lt;" + admin + "&gt;</address>");
  cgi::WriteLine("</A></BODY></HTML>");
}

void WriteVariablesPage() {
  const cgi::CgiRequest& request = cgi::Request();
  WriteRequestVariables(request);
  WriteSystemVariables(request);
}

void WriteHeadersPage() {
  const cgi::CgiRequest& request = cgi::Request();
  cgi::WriteLine("<H2>MIME Accept Types:</H2>");
  WriteAcceptTypes(request);
  cgi::WriteLine("<H2>Extra Headers:</H2>");
  WriteNamedValues(request.extraHeaders.data(), request.extraHeaderCount);
}

void WriteFormPage() {
  const cgi::CgiRequest& request = cgi::Request();
  cgi::WriteLine("<H2>Form fields:</H2>");
  WriteNamedValues(request.formFields.data(), request.formFieldCount);
  WriteHugeFields(request);
}

void WriteTransparentPage() {
  WriteStatusBlock("HTTP/1.0 200 OK");
  WriteResultsHead("transparent");
  cgi::WriteLine("This was returned transparently.");
}

void WriteUnknownSelectorPage(std::string_view selector) {
  WriteStatusBlock("HTTP/1.0 404 Not Found");
  WriteResultsHead(selector);
  cgi::WriteLine("There is no report named <B>" + HtmlEscape(selector) +
                 "</B>: the <A HREF=\"/varview.htm\">usage document</A>"
                 " lists the selectors.");
}

}  // namespace varview
