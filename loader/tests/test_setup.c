/* Stands in for the setup program in the tests run under Wine: writes the
   command line it was started with and, on a second line, the directory it
   was started in into SETUP.LOG beside itself, then ends. The log is written
   under another name and renamed, so a test that sees SETUP.LOG sees all of
   it. */
#include <string.h>
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR arguments, int show) {
  (void)instance;
  (void)previous;
  (void)arguments;
  (void)show;
  char log_path[MAX_PATH + 16];
  char partial_path[MAX_PATH + 16];
  DWORD length = GetModuleFileNameA(NULL, log_path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  char* slash = strrchr(log_path, '\\');
  if (slash == NULL) return 1;
  strcpy(slash + 1, "SETUP.LOG");
  strcpy(partial_path, log_path);
  strcat(partial_path, ".PART");

  char directory[MAX_PATH];
  DWORD directory_length = GetCurrentDirectoryA(MAX_PATH, directory);
  if (directory_length == 0 || directory_length >= MAX_PATH) return 1;

  const char* command_line = GetCommandLineA();
  HANDLE file =
      CreateFileA(partial_path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  BOOL ok = WriteFile(file, command_line, (DWORD)strlen(command_line), &written, NULL) &&
            WriteFile(file, "\n", 1, &written, NULL) &&
            WriteFile(file, directory, directory_length, &written, NULL);
  ok = CloseHandle(file) && ok;
  if (!ok || !MoveFileExA(partial_path, log_path, MOVEFILE_REPLACE_EXISTING)) return 1;
  return 0;
}
