/* The greeting page of `sample` as a plain CGI program writing to standard
   output: what lighttpd's mod_cgi runs in the serving benchmark, so both
   servers do the same work per request. */
#include <stdio.h>

int main(void) {
  fputs(
      "Content-type: text/html\r\n"
      "\r\n"
      "<HTML><HEAD><TITLE>Test results</TITLE>\r\n"
      "<H1>Test Results</H1></HEAD><BODY>\r\n"
      "Hello from Webcraft!<P>\r\n"
      "</BODY></HTML>\r\n",
      stdout);
  return 0;
}
