/* The least a gateway program can do: find the Output File key by a naive
   scan of the profile and write the greeting page. Only a yardstick for the
   start-up benchmark. */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  static const char page[] =
      "Content-type: text/html\r\n"
      "\r\n"
      "<HTML><HEAD><TITLE>Test results</TITLE>\r\n"
      "<H1>Test Results</H1></HEAD><BODY>\r\n"
      "Hello from Webcraft!<P>\r\n"
      "</BODY></HTML>\r\n";
  char line[4096];
  FILE* profile;
  FILE* out;
  if (argc < 2 || (profile = fopen(argv[1], "rb")) == NULL) return 1;
  while (fgets(line, sizeof line, profile) != NULL) {
    if (strncmp(line, "Output File=", 12) == 0) {
      line[strcspn(line, "\r\n")] = '\0';
      out = fopen(line + 12, "wb");
      if (out == NULL) return 1;
      fwrite(page, 1, sizeof page - 1, out);
      fclose(out);
      fclose(profile);
      return 0;
    }
  }
  fclose(profile);
  return 1;
}
