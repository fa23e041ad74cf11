// The install program: the loader's application object on the real machine.
#include "install_loader_app.h"
#include "platform.h"

InstallLoaderApp theApp;

int main() {
  std::unique_ptr<platform::Platform> machine = platform::CreateHostPlatform();
  return AfxWinMain(*machine);
}
