// Sends hello one request, as a server would, and checks what a client
// would get back. The program to test is the first argument.
#include <cstdio>
#include <string>

#include "cgi/testing/gateway_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hello_test PROGRAM\n");
    return 2;
  }
  cgi::testing::GatewayFixture gateway;
  cgi::testing::TestResponse response =
      gateway.Send(argv[1], {.method = "POST", .query = "page=2", .form = {{"name", "Ann & Bo"}}});
  const std::string expected = "<P>Hello, Ann &amp; Bo</P>\r\n<P>Asked for: page=2</P>\r\n";
  if (response.status != 200 || response.Header("Content-Type") != "text/html" ||
      response.body != expected) {
    std::fprintf(stderr, "status %d, Content-Type \"%s\", body:\n%s\nstandard error:\n%s",
                 response.status, response.Header("Content-Type").c_str(), response.body.c_str(),
                 response.error_output.c_str());
    return 1;
  }
  return 0;
}
